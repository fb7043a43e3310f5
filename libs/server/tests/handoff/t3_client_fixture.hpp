#pragma once
// One T3 client against the T3 Code double: a memory keyring behind its credential store, a blocking pool of
// its own and an async runtime thread its calls run on.

#include "credential_files.hpp"
#include "memory_keyring.hpp"
#include "server/handoff/oauth/store_credentials.hpp"
#include "server/handoff/t3_client/t3.hpp"
#include "tests/support/fake_t3.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace varnel_test {

namespace asio = boost::asio;
namespace t3_client = varnel_server::handoff::t3_client;

class T3ClientTest : public ::testing::Test {
protected:
    ~T3ClientTest() override {
        // Whatever a test left held goes on, so that no blocking call outlives the double.
        t3_.release();
        work_.reset();
        runner_.join();
    }

    // Starts the call on the runtime thread.
    template <class T> std::future<T> start(asio::awaitable<T> call) {
        return asio::co_spawn(io_, std::move(call), asio::use_future);
    }
    // Starts the call; `cancel` makes its caller stop waiting.
    template <class T>
    std::future<T> start_cancellable(asio::awaitable<T> call, asio::cancellation_signal& stop) {
        return asio::co_spawn(io_, std::move(call),
                              asio::bind_cancellation_slot(stop.slot(), asio::use_future));
    }
    void cancel(asio::cancellation_signal& stop) {
        asio::post(io_, asio::use_future([&stop] { stop.emit(asio::cancellation_type::terminal); })).get();
    }
    template <class T> T run(asio::awaitable<T> call) { return start(std::move(call)).get(); }
    // Returns once everything posted to the runtime thread before it has run as far as it could.
    void settle() { asio::post(io_, asio::use_future).get(); }

    // Credentials for the double's endpoint, as a pairing would have stored them.
    void store_token(const std::string& token, std::uint64_t expires_at) const {
        const varnel_server::handoff::t3::Credentials credentials{
            .endpoint = t3_.endpoint(), .access_token = token, .expires_at = expires_at};
        ASSERT_TRUE(varnel_server::handoff::oauth::store_credentials(client_.store().value(), credentials));
    }
    std::string paired() {
        const std::string token = t3_.issue_token();
        store_token(token, varnel_server::handoff::oauth::now() + 3600);
        return token;
    }

    FakeT3 t3_;
    CredentialFiles files_;
    std::shared_ptr<MemoryKeyring> keyring_ = std::make_shared<MemoryKeyring>();
    asio::thread_pool blocking_{4};
    t3_client::T3 client_{blocking_, t3_.endpoint(), files_.file, {.keyring = keyring_, .wait = {}}};

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    std::thread runner_{[this] { io_.run(); }};
};

} // namespace varnel_test
