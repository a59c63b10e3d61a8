// Waiting for something another thread or process does, without assuming how long it takes.
#pragma once

#include <chrono>
#include <functional>

namespace pelsor::test {

// Checks the condition until it holds or a generous limit has passed; returns its last value.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace pelsor::test
