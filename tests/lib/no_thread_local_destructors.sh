#!/usr/bin/env bash
# Fails when one of the given static libraries holds a thread_local object
# with a destructor (the compiler registers it through __cxa_thread_atexit).
# Under mingw-w64's emulated thread-local storage such a destructor runs after
# the thread's storage has been freed, and writes into memory the heap may
# have given another thread meanwhile; a thread's scratch objects are made
# with threadOwned() (common/thread_owned.h) instead.
# usage: no_thread_local_destructors.sh NM LIBRARY...
set -uo pipefail
nm=$1
shift
found=$("$nm" -A "$@" 2> /dev/null | grep -E ' U _*cxa_thread_atexit')
if [ -n "$found" ]; then
  echo "thread_local objects with destructors in:"
  echo "$found" | sed 's/^/  /'
  exit 1
fi
echo "no thread_local object with a destructor in $# libraries"
