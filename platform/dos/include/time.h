// Time of the DOS runtime: seconds since midnight from the DOS clock.
#ifndef DOSRT_TIME_H
#define DOSRT_TIME_H

#ifdef __cplusplus
extern "C" {
#endif

typedef long time_t;

time_t time(time_t* out);

#ifdef __cplusplus
}
#endif

#endif
