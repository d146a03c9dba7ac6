// Counts every operator new of the process while counting is on. The program that links
// counting_allocator.cpp (not part of the support library) replaces operator new with it.
#pragma once

namespace recvdev_test {

void StartCounting();
// Stops and returns the allocations since StartCounting.
long StopCounting();
// Of those, the ones made on the thread with this kernel thread id.
long CountOfThread(int tid);

}  // namespace recvdev_test
