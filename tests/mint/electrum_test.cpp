// The Electrum client against the local fake server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fake_electrum.hpp"
#include "chain/electrum.hpp"
#include "core/deadline.hpp"

#include <cstdio>

namespace zorvs::backend::chain {
namespace {

using testing::FakeElectrum;

// Uses the same parser as the client's setting, which the last test in this file checks by itself.
ServerAddress local(const FakeElectrum& server) { return parse_server_address(server.address()).value(); }

// One exchange from start to end: connecting sends server.version, and the listing then turns the
// server's JSON into typed coins.
TEST(ElectrumClient, IntroducesItselfThenListsUnspentOutputs) {
    FakeElectrum server;
    server.set_notify_first(true);  // the client must wait for its own id, past notifications
    const std::string scripthash(64, '5');
    // The first hash is in upper case and must come back in lower case. The second output has
    // height 0, which is how Electrum reports one that is not yet confirmed; it must still be
    // listed. Its token_data is what sets has_token.
    server.set_unspent(scripthash,
                       nlohmann::json::array(
                           {{{"tx_hash", std::string(64, 'A')}, {"tx_pos", 2}, {"height", 840001}, {"value", 12345}},
                            {{"tx_hash", std::string(64, 'b')},
                             {"tx_pos", 0},
                             {"height", 0},
                             {"value", 1000},
                             {"token_data", {{"category", std::string(64, 'c')}, {"amount", "5"}}}}}));
    auto client = ElectrumClient::connect(local(server));
    ASSERT_TRUE(client.ok()) << client.error();
    EXPECT_EQ(client.value().server_software(), "FakeElectrum 1.0");
    auto coins = client.value().list_unspent(scripthash);
    ASSERT_TRUE(coins.ok()) << coins.error();
    ASSERT_EQ(coins.value().size(), 2u);
    EXPECT_EQ(coins.value()[0].txid, std::string(64, 'a'));
    EXPECT_EQ(coins.value()[0].index, 2u);
    EXPECT_EQ(coins.value()[0].value, 12345u);
    EXPECT_FALSE(coins.value()[0].has_token);
    EXPECT_TRUE(coins.value()[1].has_token);

    const auto requests = server.requests();
    // Exactly two requests: the introduction is sent once, by connect, and the listing does not
    // repeat it.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["method"], "server.version");
    EXPECT_EQ(requests[1]["method"], "blockchain.scripthash.listunspent");
    EXPECT_EQ(requests[1]["params"], nlohmann::json::array({scripthash}));
}

// Two failures that must read differently: the server answers with an error of its own, whose
// words are passed on, or it answers with data that cannot be used.
TEST(ElectrumClient, ReportsServerErrorsAndBadData) {
    FakeElectrum server;
    server.set_refuse_listunspent(true);
    auto client = ElectrumClient::connect(local(server));
    ASSERT_TRUE(client.ok()) << client.error();
    auto refused = client.value().list_unspent(std::string(64, '1'));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Electrum server refused blockchain.scripthash.listunspent: history too large");

    // The same client asks again, so a refusal must leave it usable for the next call.
    server.set_refuse_listunspent(false);
    // The hash "zz" is neither hex nor 64 digits long, while position and value are well formed.
    // One bad entry fails the whole listing; it is not skipped.
    server.set_unspent(std::string(64, '2'), nlohmann::json::array({{{"tx_hash", "zz"}, {"tx_pos", 0}, {"value", 1}}}));
    auto malformed = client.value().list_unspent(std::string(64, '2'));
    ASSERT_FALSE(malformed.ok());
    EXPECT_EQ(malformed.error(), "Electrum server sent a malformed unspent output");
}

// Covers two stages of failure: the connection is not made at all, or it is made and the
// introduction gets no answer.
TEST(ElectrumClient, FailsClearlyWhenNoServerAnswers) {
    // A port that was just free: nothing listens there.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one when the socket is bound.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    // Reads back the port that the system picked; it is stored in network byte order, hence ntohs
    // below.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    const std::uint16_t port = ntohs(address.sin_port);
    // The socket must be closed before the client tries the port, and it never listened, so the
    // attempt is refused at once instead of running into the five seconds.
    close(fd);
    auto client = ElectrumClient::connect({"127.0.0.1", port}, std::chrono::seconds(5));
    ASSERT_FALSE(client.ok());
    // Only the beginning is compared, since what follows may differ between systems.
    EXPECT_EQ(client.error().rfind("Cannot reach Electrum server 127.0.0.1:" + std::to_string(port), 0), 0u)
        << client.error();

    // A server that accepts but never answers runs into the time-out.
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    // The structure still holds the first port after getsockname; zero asks for a new one.
    address.sin_port = 0;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing here calls accept, but the system completes connections for a listening socket by
    // itself. The client therefore connects and then waits for an answer to server.version.
    ASSERT_EQ(listen(silent, 1), 0);
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size);
    auto mute = ElectrumClient::connect({"127.0.0.1", ntohs(address.sin_port)}, std::chrono::milliseconds(300));
    // Closed only after connect has given up; closing it earlier would end the connection and give
    // another error than the time-out.
    close(silent);
    ASSERT_FALSE(mute.ok());
    EXPECT_EQ(mute.error(), "Electrum server did not answer server.version in time (300 ms)");
}

// Lines that are not the answer neither restart the call's deadline nor go on
// being read for ever; a connection that failed so fails every later call at once.
TEST(ElectrumClient, AServerThatKeepsTalkingFailsTheCallByItsDeadline) {
    using Hostile = FakeElectrum::Hostile;
    FakeElectrum server;
    struct Case {
        Hostile mode;
        // The pause between the lines the server sends; it decides which of the two limits is
        // reached first.
        std::chrono::milliseconds interval;
        std::string error;
    };
    // At one line per 100 ms, about 15 lines arrive in 1500 ms, far fewer than 256, so the
    // deadline ends the call. At one per millisecond, 256 lines can arrive in roughly a quarter of
    // a second, so the count ends it first.
    for (const Case& c : {Case{Hostile::chatter, std::chrono::milliseconds(100),
                               "Electrum server did not answer blockchain.scripthash.listunspent in time (1500 ms)"},
                          Case{Hostile::wrong_ids, std::chrono::milliseconds(100),
                               "Electrum server did not answer blockchain.scripthash.listunspent in time (1500 ms)"},
                          Case{Hostile::wrong_ids, std::chrono::milliseconds(1),
                               "Electrum server sent 256 lines that were not the answer to "
                               "blockchain.scripthash.listunspent; giving up on it"}}) {
        // The misbehaviour is tied to the listing method, so the introduction still succeeds and
        // connect can be asserted below.
        server.set_hostile(c.mode, "blockchain.scripthash.listunspent", c.interval);
        // Each row needs a connection of its own, because the one before it has failed for good.
        auto client = ElectrumClient::connect({"127.0.0.1", server.port()}, std::chrono::milliseconds(1500));
        ASSERT_TRUE(client.ok()) << client.error();
        auto listed = client.value().list_unspent(std::string(64, 'a'));
        ASSERT_FALSE(listed.ok());
        EXPECT_EQ(listed.error(), c.error);
        // A different method, yet the expected error still names the listing: the client repeats
        // the failure that ended the connection instead of sending the new request.
        auto again = client.value().call("blockchain.headers.subscribe", nlohmann::json::array());
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error(), c.error);
    }
}

// Within a request, a call has no more than what is left of the request's
// time, however long its own time-out: a call that would wait 60 s for a
// withheld answer ends when the request's time does, saying so; one begun
// after it is spent does not wait at all. Outside a request its own time-out rules.
TEST(ElectrumClient, ACallWithinARequestEndsWithTheRequestsTime) {
    FakeElectrum server;
    // Connected before a request deadline exists, so the introduction is not cut short and only
    // the listing is measured.
    auto client = ElectrumClient::connect({"127.0.0.1", server.port()}, std::chrono::seconds(60));
    ASSERT_TRUE(client.ok()) << client.error();
    server.set_hostile(FakeElectrum::Hostile::chatter, "blockchain.scripthash.listunspent",
                       std::chrono::milliseconds(100));
    {
        // From here to the end of the block a call has the smaller of the two times: 300 ms are
        // left of the request against the client's own 60 s.
        const DeadlineScope request(DeadlineClock::now() + std::chrono::milliseconds(300));
        const auto started = DeadlineClock::now();
        auto listed = client.value().list_unspent(std::string(64, 'a'));
        ASSERT_FALSE(listed.ok());
        // The wording differs from the client's own time-out, which gives its milliseconds, so a
        // reader can tell which limit was reached.
        EXPECT_EQ(listed.error(),
                  "The request took too long: the Electrum server had not answered "
                  "blockchain.scripthash.listunspent when its time ran out");
        // Printed for information only. The test does not assert the duration, which depends on
        // how busy the machine is.
        std::printf("a call under a 300 ms request deadline ended after %lld ms\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(DeadlineClock::now() - started).count()));
    }
    client.value().close();  // the server serves one connection at a time
    // Back to normal answers, so the failure below can come only from the spent deadline.
    server.set_hostile(FakeElectrum::Hostile::none, "", std::chrono::milliseconds(100));
    {
        // Already over by a millisecond, so no time is left for connecting or for the
        // introduction, in spite of the 60 s passed to connect.
        const DeadlineScope spent(DeadlineClock::now() - std::chrono::milliseconds(1));
        auto late = ElectrumClient::connect({"127.0.0.1", server.port()}, std::chrono::seconds(60));
        ASSERT_FALSE(late.ok());
        // Loopback may connect at once; then the introduction is what is not answered in time.
        EXPECT_EQ(late.error().rfind("The request took too long: the Electrum server ", 0), 0u) << late.error();
    }
    EXPECT_FALSE(current_deadline().has_value()) << "the scope ends with the request";
    // The same call as in the block above, now outside it: with no request deadline the client's
    // 60 s apply again and the introduction goes through.
    auto after = ElectrumClient::connect({"127.0.0.1", server.port()}, std::chrono::seconds(60));
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_TRUE(after.value().list_unspent(std::string(64, 'a')).ok());
}

// The setting must be a host and a port joined by a colon; there is no default port, so a bare
// host is refused.
TEST(ElectrumClient, ServerAddressSetting) {
    // An empty second part means that the text must be refused. Ports run from 1 to 65535, so 0
    // and 65536 lie just outside. An IPv6 host needs brackets, which are dropped from the result:
    // "[::1]:50001" gives "::1". Without them "::1:50001" does not show where the host ends.
    const std::pair<const char*, std::optional<std::pair<std::string, int>>> cases[] = {
        {"127.0.0.1:50001", std::make_pair(std::string("127.0.0.1"), 50001)},
        {"localhost:1", std::make_pair(std::string("localhost"), 1)},
        {"[::1]:50001", std::make_pair(std::string("::1"), 50001)},
        {"127.0.0.1", std::nullopt},
        {"127.0.0.1:0", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:50x01", std::nullopt},
        {":50001", std::nullopt},
        {"::1:50001", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        auto parsed = parse_server_address(text);
        // Stops the test on a mismatch, so that below a parsed address always has an expected one
        // to be compared with.
        ASSERT_EQ(parsed.has_value(), expected.has_value()) << text;
        if (parsed) {
            EXPECT_EQ(parsed->host, expected->first) << text;
            EXPECT_EQ(parsed->port, expected->second) << text;
        }
    }
}

}  // namespace
}  // namespace zorvs::backend::chain
