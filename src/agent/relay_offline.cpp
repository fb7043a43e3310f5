/*
 * Carries out the agent's commands one at a time by changing the pairing and device state in the
 * shared object, with no relay connection involved. `run_relay_link` takes each command off the
 * queue, reads the server address in force at that moment and hands both to `offline`, which picks
 * the change by the command's kind. A quit command or the end of the queue finishes the coroutine,
 * and with it the thread's body.
 */
#include "agent/relay_offline.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <type_traits>

namespace varnel_desktop::agent {
namespace {

using relay::Command;
using relay::Pairing;

void start_home_pairing(relay::tunnel::Shared& shared) {
    const auto address = shared.home_pairing.address();
    if (!address) {
        // A pairing still open from an earlier start is withdrawn too, so that none stays open
        // behind the failure shown.
        shared.cancel_home_pairing();
        shared.set_pairing({Pairing::Failed{std::string(no_home_address_text)}});
        return;
    }
    shared.open_home_pairing();
    shared.surroundings().log(fmt::format("home pairing: open at {} for five minutes", *address));
    // Read after the pairing is opened, not before: an update that began in the meantime is still
    // seen here, and the pairing just opened is withdrawn.
    if (shared.updating.load(std::memory_order_acquire)) {
        shared.cancel_home_pairing();
        shared.set_pairing({Pairing::Failed{std::string(updating_text)}});
    }
}

// True for the states that wait for nothing more. Dismissing clears only these, so a dismissal
// that arrives while a pairing is under way leaves it alone.
bool settled(const Pairing& pairing) {
    return std::holds_alternative<Pairing::Idle>(pairing.value) ||
           std::holds_alternative<Pairing::Paired>(pairing.value) ||
           std::holds_alternative<Pairing::Failed>(pairing.value);
}

} // namespace

void offline(relay::tunnel::Shared& shared, const Command& command, std::string_view server_url) {
    std::visit(
        [&](const auto& variant) {
            using Kind = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<Kind, Command::StartPairing>) {
                start_home_pairing(shared);
            } else if constexpr (std::is_same_v<Kind, Command::CodesMatch>) {
                shared.home_codes_match(variant.matches, server_url);
            } else if constexpr (std::is_same_v<Kind, Command::CancelPairing>) {
                shared.cancel_home_pairing();
                shared.set_pairing({Pairing::Idle{}});
            } else if constexpr (std::is_same_v<Kind, Command::DismissPairing>) {
                shared.update([](relay::RelayState& state) {
                    if (settled(state.pairing)) {
                        state.pairing = {Pairing::Idle{}};
                    }
                });
            } else if constexpr (std::is_same_v<Kind, Command::Remove>) {
                // The relay id stays queued for revocation at the relay.
                [[maybe_unused]] const auto revoke = shared.forget_device(variant.device_id);
                shared.update([](relay::RelayState&) {});
            }
            // NotifyReply goes only through an open relay connection; the others are the agent's own.
        },
        command.value);
}

void run_relay_link(varnel::async::Watch<relay::Config> config, Receiver<Command> commands,
                    std::shared_ptr<relay::tunnel::Shared> shared) {
    boost::asio::io_context io(1);
    // The coroutine takes what it needs as parameters, which are kept in its own frame. Captures
    // would live in the lambda object, which is gone before the coroutine has finished.
    boost::asio::co_spawn(
        io,
        [](varnel::async::Watch<relay::Config> watch, Receiver<Command> queue,
           std::shared_ptr<relay::tunnel::Shared> link) -> boost::asio::awaitable<void> {
            while (auto command = co_await queue.next()) {
                if (std::holds_alternative<Command::Quit>(command->value)) {
                    co_return;
                }
                offline(*link, *command, watch.get().server_url);
            }
        }(std::move(config), std::move(commands), std::move(shared)),
        boost::asio::detached);
    // Blocks until the coroutine has ended, since nothing else gives this context work.
    io.run();
}

} // namespace varnel_desktop::agent
