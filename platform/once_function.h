#pragma once
// A completion that runs at most once. Move-only, so a copy cannot be called a second
// time, and callable only as an rvalue (`std::move(done)(args...)`), which leaves it
// empty: calling it again is caught where it is made (an assertion in debug builds;
// in release builds the second call does nothing).
//
//     OnceFunction<void(int)> done = [](int n) { ... };
//     std::move(done)(1);   // runs the block
//     std::move(done)(2);   // caught: already called
//
// An empty OnceFunction (default-made, moved from or called) is false in a test.
#include <cassert>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

template <typename Signature>
class OnceFunction;

template <typename R, typename... Args>
class OnceFunction<R(Args...)> {
public:
    OnceFunction() = default;
    OnceFunction(std::nullptr_t) {}

    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, OnceFunction> &&
                                                      std::is_invocable_r_v<R, std::decay_t<F>&, Args...>>>
    OnceFunction(F&& f) : callable_(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(f))) {}

    OnceFunction(OnceFunction&&) noexcept = default;
    OnceFunction& operator=(OnceFunction&&) noexcept = default;
    OnceFunction(const OnceFunction&) = delete;
    OnceFunction& operator=(const OnceFunction&) = delete;

    explicit operator bool() const { return callable_ != nullptr; }

    // Runs the block and empties this. The block is released before it returns,
    // so what it captured does not outlive the call.
    R operator()(Args... args) && {
        assert(callable_ && "a once-only completion was called twice (or was empty)");
        if (!callable_) {
            if constexpr (std::is_void_v<R>) return;
            else return R{};
        }
        auto callable = std::move(callable_);
        return callable->call(std::forward<Args>(args)...);
    }

private:
    struct Callable {
        virtual ~Callable() = default;
        virtual R call(Args&&... args) = 0;
    };
    template <typename F>
    struct Holder final : Callable {
        explicit Holder(F callable) : f(std::move(callable)) {}
        R call(Args&&... args) override { return f(std::forward<Args>(args)...); }
        F f;
    };

    std::unique_ptr<Callable> callable_;
};

}  // namespace platform
