#pragma once
// FIFOs in the place of a user's file, for the tests that readers and writers never wait
// on one.
#include <functional>
#include <string>

namespace quelmar {
namespace test {

/// Makes a FIFO at path, in place of whatever was there; fails the test when it cannot.
void makeFifo(const std::string& path);

/// Runs call on a thread of its own and fails the test when it has not returned within
/// two seconds although nothing but the FIFO fifo could hold it. A call that is held is
/// freed by opening the FIFO's other end (drained, then closed), so the test goes on.
/// What call throws is thrown again here.
void expectNoWaitOn(const std::string& fifo, const std::function<void()>& call);

}  // namespace test
}  // namespace quelmar
