# Sourced by the build scripts, from the repository root: the job count (one job for each core,
# at most one for each 2 GB of memory; LEXORA_JOBS overrides it) and the compiler cache (ccache
# when it is on PATH; relative to the repository root, so a clone in another folder reuses what
# this machine compiled).
lexora_jobs=$(nproc)
lexora_mem_jobs=$(awk '/^MemTotal:/ {print int($2 / 2097152)}' /proc/meminfo)
if ((lexora_mem_jobs < 1)); then lexora_mem_jobs=1; fi
if ((lexora_jobs > lexora_mem_jobs)); then lexora_jobs=$lexora_mem_jobs; fi
lexora_jobs=${LEXORA_JOBS:-$lexora_jobs}

if command -v ccache >/dev/null 2>&1; then
  lexora_cmake_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
else
  lexora_cmake_args=(-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
fi
