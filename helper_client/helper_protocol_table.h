#pragma once
// VDRHelperProtocol described once: one row per message, giving its name on the
// wire, the interface's member function (whose parameters are the arguments' types,
// in order, and whose last parameter, when it is a OnceFunction, is the reply block),
// the arguments' names in that order, and the shape of its reply. The host's proxy
// encodes from this table, the helper's export decodes from it, and the helpers
// (simulated, reference, bench) record and answer from it.
//
// Adding a message: declare its member function in VDRHelperProtocol, add its row
// below and list it in `kMethods` (ProtocolForwarder refuses a row that is not
// listed), forward it in ProtocolForwarder, and handle it in the helpers. The wire
// form follows from the row:
//
//     request  {"method": <name>, "args": {<argument name>: <value>, ...}}
//     reply    {<field name>: <value>, ...}   (the block's values, in order)
//
// Values: a string is a JSON string, a bool a JSON boolean, an int32 a JSON integer in
// range, an optional error null or {"domain", "code"[, "localizedDescription"]}.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "helper_client/helper_wire.h"
#include "helper_client/vdr_helper_protocol.h"
#include "platform/once_function.h"

namespace helper_client::protocol {

using platform::xpc::Message;

// One argument of a message: its name on the wire, and whether it is a secret that
// is never written to a journal or a log.
struct Argument {
    std::string_view name;
    bool secret = false;

    constexpr Argument(const char* argumentName) : name(argumentName) {}
    constexpr Argument(std::string_view argumentName, bool isSecret) : name(argumentName), secret(isSecret) {}
};
constexpr Argument secret(std::string_view name) { return Argument(name, true); }

// The shape of a reply: the names of its object's fields, one per value of the
// reply block, in the block's order.
template <std::size_t N>
struct ReplyShape {
    std::array<std::string_view, N> fields;
};
// A message that is sent without asking for a reply.
struct NoReply {};
// What stands for the reply block of a message without a reply.
struct NoBlock {};

namespace reply {
inline constexpr NoReply none{};
inline constexpr ReplyShape<0> empty{};
inline constexpr ReplyShape<2> version{{"version", "build"}};
inline constexpr ReplyShape<3> access{{"ok", "code", "name"}};
inline constexpr ReplyShape<1> text{{"text"}};
inline constexpr ReplyShape<1> error{{"error"}};
}  // namespace reply

namespace detail {

template <typename T>
struct IsOnceFunction : std::false_type {};
template <typename Signature>
struct IsOnceFunction<platform::OnceFunction<Signature>> : std::true_type {};

template <typename... Params>
struct LastIsBlock : std::false_type {};
template <typename Last>
struct LastIsBlock<Last> : IsOnceFunction<std::remove_cvref_t<Last>> {};
template <typename First, typename Second, typename... Rest>
struct LastIsBlock<First, Second, Rest...> : LastIsBlock<Second, Rest...> {};

template <typename Tuple, typename Indices>
struct Prefix;
template <typename Tuple, std::size_t... I>
struct Prefix<Tuple, std::index_sequence<I...>> {
    using type = std::tuple<std::tuple_element_t<I, Tuple>...>;
};

template <bool hasBlock, typename Params>
struct BlockOf {
    using type = NoBlock;
};
template <typename Params>
struct BlockOf<true, Params> {
    using type = std::tuple_element_t<std::tuple_size_v<Params> - 1, Params>;
};

template <typename Block>
struct ValuesOf {
    using type = std::tuple<>;
};
template <typename... Values>
struct ValuesOf<platform::OnceFunction<void(Values...)>> {
    using type = std::tuple<std::remove_cvref_t<Values>...>;
};

// What a member function of the interface takes: its arguments (as values) and its
// reply block.
template <typename Member>
struct Signature;
template <typename... Params>
struct Signature<void (VDRHelperProtocol::*)(Params...)> {
    using Parameters = std::tuple<std::remove_cvref_t<Params>...>;
    static constexpr bool hasBlock = LastIsBlock<Params...>::value;
    using Arguments = typename Prefix<Parameters, std::make_index_sequence<sizeof...(Params) - hasBlock>>::type;
    using Block = typename BlockOf<hasBlock, Parameters>::type;
    using BlockValues = typename ValuesOf<Block>::type;
};

template <typename Shape, typename Values>
struct FitsReply : std::false_type {};
template <std::size_t N, typename... Values>
struct FitsReply<ReplyShape<N>, std::tuple<Values...>> : std::bool_constant<N == sizeof...(Values)> {};

template <typename Tuple>
struct Fields;
template <typename... Types>
struct Fields<std::tuple<Types...>> {
    template <std::size_t N, typename... Values>
    static Message encode(const std::array<std::string_view, N>& names, Values&&... values) {
        return wire::encodeObject<Types...>(names, std::forward<Values>(values)...);
    }
    template <std::size_t N, typename Object>
    static wire::Decoded<Types...> decode(const std::array<std::string_view, N>& names, Object&& object) {
        return wire::decodeObject<Types...>(names, std::forward<Object>(object));
    }
};

template <std::size_t N>
constexpr bool distinct(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (names[i] == names[j]) return false;
    return true;
}

}  // namespace detail

// One row of the table. `Member` is the type of the interface's member function,
// `Reply` the reply's shape (NoReply or ReplyShape<N>), `N` the number of arguments.
template <typename Member, typename Reply, std::size_t N>
struct Method {
    using Signature = detail::Signature<Member>;
    // The arguments' types, in order (each a std::string, bool or std::int32_t).
    using Arguments = typename Signature::Arguments;
    // The reply block (a platform::OnceFunction), or NoBlock without a reply.
    using Block = typename Signature::Block;
    // The values the reply block is called with, in order.
    using BlockValues = typename Signature::BlockValues;
    static constexpr bool kHasReply = Signature::hasBlock;

    static_assert(std::tuple_size_v<Arguments> == N, "one name per argument of the member function");
    static_assert(kHasReply ? detail::FitsReply<Reply, BlockValues>::value : std::is_same_v<Reply, NoReply>,
                  "a reply shape with one field per value of the reply block, or none without a block");

    std::string_view name;
    Member member;
    Reply reply;
    std::array<Argument, N> arguments;

    [[nodiscard]] constexpr std::array<std::string_view, N> argumentNames() const {
        std::array<std::string_view, N> names{};
        for (std::size_t i = 0; i < N; ++i) names[i] = arguments[i].name;
        return names;
    }

    // The request of a call with `args` (each converting to its argument's type).
    template <typename... Args>
    [[nodiscard]] Message request(const Args&... args) const {
        return wire::request(name, detail::Fields<Arguments>::encode(argumentNames(), args...));
    }
    // A request's arguments object, read (its values moved out when it is an rvalue).
    template <typename Object>
    wire::DecodedTuple<Arguments> readArguments(Object&& args) const {
        return detail::Fields<Arguments>::decode(argumentNames(), std::forward<Object>(args));
    }

    // The reply carrying the reply block's `values` (moved in when they are rvalues).
    template <typename... Values>
    [[nodiscard]] Message replyMessage(Values&&... values) const
        requires kHasReply
    {
        return detail::Fields<BlockValues>::encode(reply.fields, std::forward<Values>(values)...);
    }
    // A reply, read into the values for the reply block (moved out of an rvalue).
    template <typename Object>
    wire::DecodedTuple<BlockValues> readReply(Object&& message) const
        requires kHasReply
    {
        return detail::Fields<BlockValues>::decode(reply.fields, std::forward<Object>(message));
    }

    // Calls `f(argument, value)` for each argument in order, the value as its
    // argument's type.
    template <typename F, typename... Args>
    void forEachArgument(F&& f, const Args&... args) const {
        static_assert(sizeof...(Args) == N, "one value per argument");
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (f(arguments[I], static_cast<const std::tuple_element_t<I, Arguments>&>(args)), ...);
        }(std::index_sequence_for<Args...>{});
    }
    // The arguments as text, in order.
    template <typename... Args>
    [[nodiscard]] std::vector<std::string> argumentTexts(const Args&... args) const {
        std::vector<std::string> texts;
        texts.reserve(N);
        forEachArgument([&](const Argument&, const auto& value) { texts.push_back(wire::text(value)); }, args...);
        return texts;
    }
};

// A row: `method("name", &VDRHelperProtocol::name, reply shape, argument names...)`.
template <typename Member, typename Reply, typename... Names>
constexpr Method<Member, Reply, sizeof...(Names)> method(std::string_view name, Member member, Reply shape,
                                                          Names... arguments) {
    return {name, member, shape, {Argument(arguments)...}};
}

// clang-format off
inline constexpr auto exitHelper =
    method("exitHelper", &VDRHelperProtocol::exitHelper, reply::none);
inline constexpr auto getVersionWithCompletion =
    method("getVersionWithCompletion", &VDRHelperProtocol::getVersionWithCompletion, reply::version);
inline constexpr auto access =
    method("access", &VDRHelperProtocol::access, reply::access,
           "lib");
inline constexpr auto tunnelInit =
    method("tunnelInit", &VDRHelperProtocol::tunnelInit, reply::empty,
           "lib", "deviceApp", "deviceName", "deviceBrand", "deviceModel", "deviceOsVersion");
inline constexpr auto getTunnelVersion =
    method("getTunnelVersion", &VDRHelperProtocol::getTunnelVersion, reply::text,
           "lib");
inline constexpr auto iosOn =
    method("iosOn", &VDRHelperProtocol::iosOn, reply::empty,
           "lib", "tlsMode", "dnsMode", "useProxy");
inline constexpr auto iosOff =
    method("iosOff", &VDRHelperProtocol::iosOff, reply::empty,
           "lib");
inline constexpr auto setHive =
    method("setHive", &VDRHelperProtocol::setHive, reply::empty,
           "lib", "ip", "port", "hive", "dnsProtocol", "uploadSpeedLimit", "downloadSpeedLimit", "ipv6Enable");
inline constexpr auto setToken =
    method("setToken", &VDRHelperProtocol::setToken, reply::empty,
           "lib", "app", "uid", secret("token"), "device", "version");
inline constexpr auto setForce =
    method("setForce", &VDRHelperProtocol::setForce, reply::empty,
           "lib", "state");
inline constexpr auto setRule =
    method("setRule", &VDRHelperProtocol::setRule, reply::empty,
           "lib", "rules");
inline constexpr auto inAppUpdateWithPath =
    method("inAppUpdateWithPath", &VDRHelperProtocol::inAppUpdateWithPath, reply::error,
           "path", "processID");
// clang-format on

// Every row, in the interface's order.
inline constexpr auto kMethods = std::tie(exitHelper, getVersionWithCompletion, access, tunnelInit, getTunnelVersion,
                                          iosOn, iosOff, setHive, setToken, setForce, setRule, inAppUpdateWithPath);

// Calls `f(row)` for every row, in order.
template <typename F>
constexpr void forEachMethod(F&& f) {
    std::apply([&](const auto&... rows) { (f(rows), ...); }, kMethods);
}

// `f(row)` for the row named `name`, as a bool; false when no row has that name.
template <typename F>
bool visitMethod(std::string_view name, F&& f) {
    return std::apply([&](const auto&... rows) { return ((rows.name == name && f(rows)) || ...); }, kMethods);
}

// Whether a row of kMethods has this name.
constexpr bool isListed(std::string_view name) {
    bool listed = false;
    forEachMethod([&](const auto& row) { listed = listed || row.name == name; });
    return listed;
}

namespace detail {
constexpr bool namesAreDistinct() {
    std::array<std::string_view, std::tuple_size_v<std::remove_cvref_t<decltype(kMethods)>>> names{};
    std::size_t i = 0;
    bool argumentsDistinct = true;
    forEachMethod([&](const auto& row) {
        names[i++] = row.name;
        argumentsDistinct = argumentsDistinct && distinct(row.argumentNames());
    });
    return argumentsDistinct && distinct(names);
}
static_assert(namesAreDistinct(), "every message has a name of its own, every argument of a message too");
}  // namespace detail

}  // namespace helper_client::protocol
