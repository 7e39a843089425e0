# Every target reuses the one precompiled header built by quillon_pch.
function(quillon_use_pch target)
    target_precompile_headers(${target} REUSE_FROM quillon_pch)
endfunction()
