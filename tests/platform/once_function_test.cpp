/*
 * Checks a callable that can be moved but not copied and is called only as an rvalue, with the
 * type's shape held at compile time and its behaviour in the tests.
 */
#include "platform/once_function.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

namespace {
using platform::OnceFunction;

static_assert(!std::is_copy_constructible_v<OnceFunction<void()>>, "a copy could be called a second time");
static_assert(!std::is_invocable_v<OnceFunction<void()>&>, "only an rvalue may be called");
static_assert(std::is_invocable_v<OnceFunction<void()>&&>);

TEST(OnceFunction, RunsOnceAndHoldsMoveOnlyCaptures) {
    auto owned = std::make_unique<std::string>("reply");
    std::string seen;
    OnceFunction<void(int)> done = [owned = std::move(owned), &seen](int n) { seen = *owned + std::to_string(n); };
    ASSERT_TRUE(done);

    auto moved = std::move(done);
    EXPECT_FALSE(done);
    std::move(moved)(7);
    EXPECT_EQ(seen, "reply7");
    EXPECT_FALSE(moved);
}

TEST(OnceFunction, ReleasesWhatItCapturedWhenCalled) {
    auto token = std::make_shared<int>(0);
    // The callable soon holds the only strong reference. done is still in scope at the check, so
    // it is the call that let go of the capture, not the destructor.
    std::weak_ptr<int> watch = token;
    OnceFunction<void()> done = [token = std::move(token)] {};
    std::move(done)();
    EXPECT_TRUE(watch.expired());
}

#ifndef NDEBUG
TEST(OnceFunctionDeathTest, SecondCallIsCaughtWhereItIsMade) {
    OnceFunction<void()> done = [] {};
    std::move(done)();
    // EXPECT_DEATH runs the second call in a child process, so the abort does not end the tests.
    EXPECT_DEATH(std::move(done)(), "called twice");
}
#endif

}  // namespace
