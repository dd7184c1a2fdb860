#!/bin/sh
# One fixture test of the test-run account: behaves as its first argument
# says. The state folder (second argument) remembers which tests have run
# before, so "once" means the first attempt only, whatever the timing.
mode=$1
state=$2/$1
first=no
if [ ! -e "$state" ]; then
  first=yes
  : > "$state"
fi
case $mode in
  pass)
    echo "all good" ;;
  fail_once)
    if [ $first = yes ]; then echo "expected 2, got 3"; exit 1; fi ;;
  fail_twice)
    echo "expected 4, got 5"; exit 1 ;;
  abort_once)
    # As std::terminate, qFatal or a failed assert end a program.
    if [ $first = yes ]; then echo "terminate called after throwing an instance of 'std::runtime_error'"; kill -ABRT $$; fi ;;
  crash_once)
    if [ $first = yes ]; then echo "dereferencing null"; kill -SEGV $$; fi ;;
  time_out)
    echo "waiting for an answer that never comes"
    exec sleep 600 ;;
  killed)
    kill -KILL $$ ;;
  asan_report_exit_0)
    # As a child process's report that the test forwards without failing.
    echo "child: ==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010"
    echo "child: READ of size 4 at 0x602000000010 thread T0" ;;
  ubsan_report_exit_0)
    echo "kestro/sdk/core/KsThing.cpp:12:7: runtime error: signed integer overflow: 2147483647 + 1 cannot be represented in type 'int'" >&2 ;;
  leak_report_once)
    if [ $first = yes ]; then
      echo "==4243==ERROR: LeakSanitizer: detected memory leaks" >&2
      echo "Direct leak of 16 byte(s) in 1 object(s) allocated from:" >&2
      exit 23
    fi ;;
  tsan_report_once)
    if [ $first = yes ]; then
      echo "WARNING: ThreadSanitizer: data race (pid=4244)" >&2
      echo "  Write of size 4 at 0x7b0400000000 by thread T1:" >&2
      exit 66
    fi ;;
  skip)
    echo "no display: skipped"; exit 77 ;;
esac
exit 0
