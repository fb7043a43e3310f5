#pragma once
// The speech service: the server's one door to speech recognition. It keeps one speech helper process running
// for its whole life, restarting it with a growing delay when it dies, publishes the model's state, and runs
// the recognition sessions over it. Releasing the last handle stops the helper.

#include "server/stt/limits.hpp"
#include "server/stt/stt_error.hpp"
#include "server/wire.hpp"
#include "server/worker_interfaces.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace varnel_server::stt {

class Shared;

class Stt final : public traits::Stt {
public:
    // Starts the helper at `path` and its supervision on `executor`, and returns without waiting for the
    // model. Fails when no path is set, no file is there, or the helper cannot be started.
    [[nodiscard]] static std::expected<std::shared_ptr<Stt>, SttError>
    create(const boost::asio::any_io_executor& executor, const std::filesystem::path& path,
           std::chrono::milliseconds finalize_base, SttLimits limits = {});
    ~Stt() override;
    Stt(const Stt&) = delete;
    Stt& operator=(const Stt&) = delete;

    // The model's name once it is ready, otherwise "loading".
    std::string model() const;
    // The model's state as the desktop app reads it.
    wire::SpeechStatus speech() const;
    // Waits until the model is ready: its name, or the error that ended the service.
    [[nodiscard]] boost::asio::awaitable<std::expected<std::string, SttError>> ready() const;

    std::unique_ptr<traits::SttSession> session(std::string label, PartialCallback on_partial) override;

    struct Shutdown;
    class Key {
        Key() = default;
        friend class Stt;
    };
    Stt(Key, boost::asio::any_io_executor executor, std::shared_ptr<Shared> shared,
        std::shared_ptr<Shutdown> shutdown);

private:
    boost::asio::any_io_executor executor_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Shutdown> shutdown_;
};

} // namespace varnel_server::stt
