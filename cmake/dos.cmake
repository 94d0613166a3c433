# DOS .COM programs built with the host g++ in 16-bit freestanding mode.
# (placeholder: defines add_dos_com once the runtime exists)
function(add_dos_com)
endfunction()
