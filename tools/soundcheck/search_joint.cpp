// The joint fit: the levels of every occurrence found so far solved together
// by least squares, so that where sounds overlap no occurrence keeps the part
// of another that the search subtracted first; the scores against what the
// fit leaves; and the cycles that take back the occurrences the fit makes
// small, search the remainder again and move starts, until nothing changes.
#include <math.h>

#include <algorithm>

#include "tools/soundcheck/search_parts.h"

namespace sc_search {

namespace {

// Solves a x = b for every right-hand side, a symmetric positive definite
// (n x n, by rows), by Cholesky's factorisation in place. False when a is not
// positive definite.
bool cholesky_solve(std::vector<double>& a, size_t n, std::vector<std::vector<double>>& rhs)
{
    for (size_t j = 0; j < n; j++) {
        double d = a[j * n + j];
        for (size_t k = 0; k < j; k++)
            d -= a[j * n + k] * a[j * n + k];
        if (!(d > 0))
            return false;
        d = sqrt(d);
        a[j * n + j] = d;
        for (size_t i = j + 1; i < n; i++) {
            double s = a[i * n + j];
            for (size_t k = 0; k < j; k++)
                s -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = s / d;
        }
    }
    for (std::vector<double>& b : rhs) {
        for (size_t i = 0; i < n; i++) {
            double s = b[i];
            for (size_t k = 0; k < i; k++)
                s -= a[i * n + k] * b[k];
            b[i] = s / a[i * n + i];
        }
        for (size_t i = n; i-- > 0;) {
            double s = b[i];
            for (size_t k = i + 1; k < n; k++)
                s -= a[k * n + i] * b[k];
            b[i] = s / a[i * n + i];
        }
    }
    return true;
}

}  // namespace

void finder::set_gains(occurrence_state& o, double left, double right)
{
    o.gain[0] = left;
    o.gain[1] = residue_.x.size() > 1 ? right : 0;
    o.occ.level_ch[0] = left / nominal_;
    o.occ.level_ch[1] = (residue_.x.size() > 1 ? right : left) / nominal_;
    o.occ.level = (o.occ.level_ch[0] + o.occ.level_ch[1]) / 2;
}

void finder::joint()
{
    const size_t k = found_.size(), nch = cs_.x.size();
    residue_ = cs_;
    if (k == 0)
        return;
    std::vector<double> g(k * k, 0.0);
    std::vector<std::vector<double>> b(nch, std::vector<double>(k, 0.0));
    for (size_t i = 0; i < k; i++) {
        const occurrence_state& p = found_[i];
        const long p_end = p.at.first + long(p.rendered.size());
        for (size_t j = i; j < k; j++) {
            const occurrence_state& q = found_[j];
            const long from = std::max(p.at.first, q.at.first);
            const long to = std::min(p_end, q.at.first + long(q.rendered.size()));
            if (from >= to)
                continue;
            const std::pair<uint64_t, uint64_t> key(std::min(p.id, q.id), std::max(p.id, q.id));
            auto known = products_.find(key);
            if (known == products_.end()) {
                const double* a = p.rendered.data() + (from - p.at.first);
                const double* c = q.rendered.data() + (from - q.at.first);
                const uint8_t* clip = clip_.data() + from;
                double s = 0;
                for (long n = 0; n < to - from; n++)
                    s += clip[n] ? 0 : a[n] * c[n];
                known = products_.emplace(key, s).first;
            }
            g[i * k + j] = g[j * k + i] = known->second;
        }
        auto known = projections_.find(p.id);
        if (known == projections_.end()) {
            double s[2] = {0, 0};
            for (size_t ch = 0; ch < nch; ch++) {
                const double* x = cs_.x[ch].data() + p.at.first;
                const uint8_t* clip = clip_.data() + p.at.first;
                for (size_t n = 0; n < p.rendered.size(); n++)
                    s[ch] += clip[n] ? 0 : x[n] * p.rendered[n];
            }
            known = projections_.emplace(p.id, std::make_pair(s[0], s[1])).first;
        }
        b[0][i] = known->second.first;
        if (nch > 1)
            b[1][i] = known->second.second;
    }
    // A little more on the diagonal keeps two placements of one sound a
    // sample apart apart (their columns are nearly the same) solvable.
    for (size_t i = 0; i < k; i++)
        g[i * k + i] = g[i * k + i] > 0 ? g[i * k + i] * (1 + 1e-9) : 1;
    if (!cholesky_solve(g, k, b))
        return;  // left as fitted one by one
    for (size_t i = 0; i < k; i++) {
        occurrence_state& o = found_[i];
        set_gains(o, b[0][i], nch > 1 ? b[1][i] : 0);
        apply(o, -1);
    }
}

// The normalised correlation of the occurrence's heard part with the
// remainder with its own sound put back.
void finder::score(occurrence_state& o)
{
    const size_t nch = residue_.x.size();
    double sx = 0, sxx = 0, srr = 0;
    for (size_t i = 0; i < o.heard; i++) {
        const size_t n = size_t(o.at.first) + i;
        if (clipped(n))
            continue;
        const double r = o.rendered[i];
        double e = 0;
        for (size_t ch = 0; ch < nch; ch++)
            e += residue_.x[ch][n] + o.gain[ch] * r;
        e /= double(nch);
        sx += e * r;
        sxx += e * e;
        srr += r * r;
    }
    o.occ.score = sxx > 0 && srr > 0 ? sx / sqrt(sxx * srr) : 0;
}

// Takes back the occurrences that are small in the joint fit or score
// below `least`; true when one went.
bool finder::drop_small(double least)
{
    std::vector<occurrence_state> kept;
    for (occurrence_state& o : found_)
        score(o);
    for (const occurrence_state& o : found_) {
        if (o.occ.score >= least && fabs(o.occ.level) >= MIN_LEVEL) {
            kept.push_back(o);
        } else {
            // Small: another placement explains that part, maybe a few
            // samples away. Scoring too low: the sound is there, but not
            // well enough to report, at any start near it.
            const long near = exact_ ? 2 : long(DECIMATE) + 2;
            const long reach = o.occ.score < least ? std::max(near, SETTLE_REACH) : near;
            taken_back_.push_back({o.occ.ref, long(lround(o.at.t)), reach});
        }
    }
    const bool dropped = kept.size() < found_.size();
    found_ = kept;
    if (dropped)
        joint();
    return dropped;
}

double finder::left_over() const
{
    double s = 0;
    for (const std::vector<double>& ch : residue_.x)
        for (size_t n = 0; n < cs_.n; n++)
            if (!clipped(n))
                s += ch[n] * ch[n];
    return s;
}

// The start from lo to hi where sound ref, fitted alone against the
// remainder, explains the most of it: none within two samples of one in
// `taken`; of starts that explain as much, the one nearest to `near`. -1
// where none explains anything.
long finder::best_placement(int ref, long lo, long hi, const std::vector<long>& taken, long near)
{
    lo = std::max(0L, lo);
    hi = std::min(long(cs_.n) - 16, hi);
    if (hi < lo)
        return -1;
    const std::vector<double> c = local_correlation(ref, lo, hi);
    const std::vector<double>& rr = energy_[size_t(ref)];
    const size_t len = streams_[size_t(ref)].size();
    long best_t = -1;
    double best = 0;
    for (long t = lo; t <= hi; t++) {
        const double ct = c[size_t(t - lo)];
        const double energy = rr[std::min(len, cs_.n - size_t(t))];
        if (ct <= 0 || energy <= 0)
            continue;
        bool free = true;
        for (long u : taken)
            free = free && labs(u - t) > 2;
        const double explained = ct * ct / energy;
        if (free && (explained > best * (1 + 1e-9) ||
                     (explained >= best * (1 - 1e-9) && labs(t - near) < labs(best_t - near)))) {
            best = explained;
            best_t = t;
        }
    }
    return best_t;
}

// An occurrence of sound ref at whole sample t, fitted against the remainder.
occurrence_state finder::placed_at(int ref, long t)
{
    occurrence_state o;
    o.occ.ref = ref;
    o.fixed = true;
    o.at.t = double(t);
    o.at.first = t;
    o.at.length = std::min(streams_[size_t(ref)].size(), cs_.n - size_t(t));
    o.rendered = render(streams_[size_t(ref)], o.at);
    fit(o);
    return o;
}

// Occurrences of one sound that lie close together, found as pieces of
// fewer voices: all of them are taken back, the sound is placed again where
// it explains the most, one start after another (as many as there were, or
// fewer when one explains nothing more), each start then moved to where it
// explains the most with the others in place, until none moves; the new
// placements are kept when the whole fit leaves less than the old.
bool finder::regroup(const std::vector<size_t>& members)
{
    const int ref = found_[members.front()].occ.ref;
    long lo = long(cs_.n), hi = 0;
    for (size_t m : members) {
        lo = std::min(lo, found_[m].at.first);
        hi = std::max(hi, found_[m].at.first);
    }
    lo -= SETTLE_REACH;
    hi += SETTLE_REACH;
    const double before = left_over();
    const std::vector<occurrence_state> saved = found_;
    std::vector<occurrence_state> rest;
    for (size_t i = 0; i < found_.size(); i++)
        if (std::find(members.begin(), members.end(), i) == members.end())
            rest.push_back(found_[i]);
    found_ = rest;
    const size_t base = found_.size();
    joint();
    std::vector<long> starts;
    for (size_t k = 0; k < members.size(); k++) {
        const long t = best_placement(ref, lo, hi, starts, lo);
        if (t < 0)
            break;
        occurrence_state o = placed_at(ref, t);
        if (fabs(o.occ.level) < MIN_LEVEL)
            break;
        starts.push_back(t);
        found_.push_back(o);
        joint();
    }
    for (int sweep = 0; sweep < 4; sweep++) {
        bool moved = false;
        for (size_t k = 0; k < starts.size(); k++) {
            occurrence_state o = found_[base + k];
            found_.erase(found_.begin() + long(base + k));
            std::vector<long> others = starts;
            others.erase(others.begin() + long(k));
            joint();
            const long t = best_placement(ref, lo, hi, others, starts[k]);
            if (t >= 0 && t != starts[k]) {
                o = placed_at(ref, t);
                starts[k] = t;
                moved = true;
            }
            found_.insert(found_.begin() + long(base + k), o);
            joint();
        }
        if (!moved)
            break;
    }
    if (left_over() < before * (1 - 1e-3))
        return true;
    found_ = saved;
    joint();
    return false;
}

// Every run of occurrences of one sound less than two blocks apart, regrouped.
bool finder::regroup_all()
{
    bool changed = false;
    for (int ref = 0; ref < int(refs_.size()); ref++) {
        for (bool again = true; again;) {
            again = false;
            std::vector<size_t> idx;
            for (size_t i = 0; i < found_.size(); i++)
                if (found_[i].occ.ref == ref)
                    idx.push_back(i);
            std::sort(idx.begin(), idx.end(), [this](size_t a, size_t b) {
                return found_[a].at.first < found_[b].at.first;
            });
            for (size_t a = 0; a < idx.size() && !again;) {
                size_t b = a + 1;
                while (b < idx.size() &&
                       found_[idx[b]].at.first - found_[idx[b - 1]].at.first <= 2 * long(BLOCK))
                    b++;
                if (b - a >= 2 &&
                    regroup(std::vector<size_t>(idx.begin() + long(a), idx.begin() + long(b)))) {
                    changed = again = true;
                }
                a = b;
            }
        }
    }
    return changed;
}

void finder::search()
{
    for (int round = 0; round < ROUNDS; round++) {
        if (!one_round())
            break;
        joint();
    }
}

void finder::cycles()
{
    // The search keeps what scores as well as it takes a sound to be there
    // (or less, if less is asked for); what is reported is then what scores
    // at least --min-score, fitted without the rest.
    const double search_score = std::min(model_.min_score, SEARCH_SCORE);
    search();
    for (int cycle = 0; cycle < CYCLES; cycle++) {
        std::vector<std::pair<int, double>> before;
        for (const occurrence_state& o : found_)
            before.push_back({o.occ.ref, o.at.t});
        for (int pass = 0; pass < 3; pass++) {
            stops_ = pass > 0;
            for (occurrence_state& o : found_)
                refit(o, pass == 0);
        }
        stops_ = false;
        joint();
        bool changed = exact_ && regroup_all();
        changed = drop_small(search_score) || changed;
        const size_t kept = found_.size();
        search();
        changed = changed || found_.size() != kept;
        if (!changed && found_.size() == before.size())
            for (size_t i = 0; i < before.size() && !changed; i++)
                changed = before[i].first != found_[i].occ.ref ||
                          fabs(before[i].second - found_[i].at.t) > 1e-9;
        if (!changed)
            break;
    }
    while (drop_small(model_.min_score)) {
    }
}

}  // namespace sc_search
