#pragma once
// A relay connection record over the shared relay state, with one watch paired through the relay (played by
// the device simulator) and the scripted local server of the forwarding tests. Frames the record queues are
// collected; the work it starts is held by the test, or run for real on a pool of the test's own.

#include "relay/tests/forward_fixture.hpp"
#include "relay/tunnel/conn.hpp"

#include <boost/asio/thread_pool.hpp>
#include <condition_variable>

namespace varnel_relay_test {

namespace tunnel = varnel_desktop::relay::tunnel;

using Header = proto::Header;
using Command = relay::Command;

class ConnFixture : public ForwardFixture {
protected:
    ConnFixture() { connect(); }

    // A new connection in place of the current one.
    void connect() {
        conn_.reset();
        conn_ = std::make_unique<tunnel::Conn>(config_, shared_, tunnel::Outlet::single(sender()),
                                               held_workers());
    }
    // Forwards and streams run: forwards on the pool, streams admitted on the test's io_context.
    void connect_running() {
        conn_.reset();
        conn_ = std::make_unique<tunnel::Conn>(config_, shared_, tunnel::Outlet::single(sender()),
                                               tunnel::Workers::on(io_.get_executor(), pool_.get_executor()));
    }

    relay::FrameSender sender() {
        return [this](proto::Frame frame) {
            {
                const std::lock_guard lock(frames_lock_);
                frames_.push_back(std::move(frame));
            }
            frames_changed_.notify_all();
            return true;
        };
    }
    tunnel::Workers held_workers() {
        return {.forward = [this](tunnel::ForwardJob job) { forwards_.push_back(std::move(job)); },
                .stream = [this](tunnel::StreamJob job) { streams_.push_back(std::move(job)); }};
    }

    void feed(Header::Kind kind, std::string_view body = {}) {
        conn_->on_frame({.header = {std::move(kind)}, .body = proto::Bytes(body.begin(), body.end())});
    }
    void feed(Header::Kind kind, proto::Bytes body) {
        conn_->on_frame({.header = {std::move(kind)}, .body = std::move(body)});
    }
    void command(decltype(Command::value) value) { conn_->on_command(Command{std::move(value)}); }

    // The frames queued since the last take.
    std::vector<proto::Frame> take() {
        const std::lock_guard lock(frames_lock_);
        return std::exchange(frames_, {});
    }
    std::vector<Header::Kind> take_headers() {
        std::vector<Header::Kind> headers;
        for (auto& frame : take()) {
            headers.push_back(std::move(frame.header.kind));
        }
        return headers;
    }
    // Waits until `count` frames are queued (true), or a long while passed (false).
    bool wait_for_frames(std::size_t count) {
        std::unique_lock lock(frames_lock_);
        return frames_changed_.wait_for(lock, std::chrono::seconds(60),
                                        [&] { return frames_.size() >= count; });
    }

    std::vector<store::Device> stored() {
        return shared_->with_store([](store::Store& s) { return s.devices(); });
    }
    std::vector<std::string> revocations() {
        return shared_->with_store([](store::Store& s) { return s.pending_revokes(); });
    }
    relay::Pairing pairing() const { return shared_->pairing(); }

    relay::Config config_{.relay_url = "https://relay.example",
                          .token = "vrnm_account",
                          .enabled = true,
                          .server_url = server_.url()};
    std::mutex frames_lock_;
    std::condition_variable frames_changed_;
    std::vector<proto::Frame> frames_;
    std::vector<tunnel::ForwardJob> forwards_;
    std::vector<tunnel::StreamJob> streams_;
    boost::asio::thread_pool pool_{2};
    std::unique_ptr<tunnel::Conn> conn_;
};

} // namespace varnel_relay_test
