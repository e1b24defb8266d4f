#ifndef KLV05_FRAMEWORK_EVENT_HANDLER_H
#define KLV05_FRAMEWORK_EVENT_HANDLER_H

// One way to attach a handler to an event slot, whatever the slot's style (a public
// std::function member such as TQVZentUrz::OnUrzConn, or a setter such as
// TQVAdrIS::SetOnAdrisEvent):
//
//     urz.OnUrzConn = framework::Handler(this, &TMainForm::StatusRefresh);
//     link.SetOnAdrisEvent(framework::Handler([&](TQVAdrISEventSt ev) { ... }));
//
// The handler takes the event's arguments from the right: leading ones it does not accept
// (the Sender first) are dropped, so a handler names only what it uses and the event
// types' long parameter lists are not retyped at every attach site. A handler that fits
// none of the tails is a compile error. The object must outlive the slot, as with a
// lambda capturing `this`.

#include <functional>
#include <type_traits>
#include <utility>

namespace klv05::framework {

namespace handler_detail {

template <class>
inline constexpr bool kNoFittingTail = false;

template <class F, class... Args>
decltype(auto) CallTail(const F& fn, Args&&... args);

template <class F, class First, class... Rest>
decltype(auto) DropFirst(const F& fn, First&&, Rest&&... rest)
{
    return CallTail(fn, std::forward<Rest>(rest)...);
}

template <class F, class... Args>
decltype(auto) CallTail(const F& fn, Args&&... args)
{
    if constexpr (std::is_invocable_v<const F&, Args...>)
        return std::invoke(fn, std::forward<Args>(args)...);
    else if constexpr (sizeof...(Args) > 0)
        return DropFirst(fn, std::forward<Args>(args)...);
    else
        static_assert(kNoFittingTail<F>, "the handler accepts no tail of the event's arguments");
}

} // namespace handler_detail

// A lambda or any other callable.
template <class F>
auto Handler(F fn)
{
    return [fn = std::move(fn)](auto&&... args) -> decltype(auto) {
        return handler_detail::CallTail(fn, std::forward<decltype(args)>(args)...);
    };
}

// An object's member function.
template <class Obj, class Member>
    requires std::is_member_function_pointer_v<Member>
auto Handler(Obj* obj, Member member)
{
    return Handler(std::bind_front(member, obj));
}

} // namespace klv05::framework

#endif
