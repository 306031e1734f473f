// The messages between the program and its credential helper, and the store that runs a helper per call, here with
// small shell scripts in the helper's place: what the helper is given, each way it can answer or fail to, and how a
// call that is given up ends its helper.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "credential_store/credential_store.h"
#include "credential_store/helper_protocol.h"

namespace cs = credential_store;
namespace fs = std::filesystem;
using Operation = cs::HelperRequest::Operation;
using Kind = cs::HelperAnswer::Kind;

namespace {

// Drops the frame's four-byte length prefix, leaving the payload that decode_request and
// decode_answer take.
std::string payload_of(const std::string& frame) { return frame.substr(4); }

// ---- the messages ---------------------------------------------------------------------------------------------------

TEST(HelperProtocol, RequestsAndAnswersReadBackAsWritten) {
    // Each request tests a different case: a blob with a real NUL and a trailing byte, empty
    // fields, and a target with non-ASCII bytes. The explicit length 21 keeps the NUL and the
    // final x, so the fields must be carried by their lengths, not by a terminator.
    const cs::HelperRequest requests[] = {
        {Operation::Write, "zov.erivediziziva.vired/companion-login", std::string("{\"token\":\"a\\u0000\"}\0x", 21)},
        {Operation::Write, "", ""},
        {Operation::Read, "target", ""},
        {Operation::Remove, "t\xe0\xb8\x97", ""},
    };
    // Each request is encoded, has its prefix stripped and is decoded back, and every field must
    // come back unchanged.
    for (const auto& request : requests) {
        const auto back = cs::decode_request(payload_of(cs::encode_frame(request)));
        ASSERT_TRUE(back) << request.target;
        EXPECT_EQ(back->operation, request.operation);
        EXPECT_EQ(back->target, request.target);
        EXPECT_EQ(back->blob, request.blob);
    }
    // answers[0] keeps its default kind, which the store takes as Done, with no blob and no
    // failure.
    cs::HelperAnswer answers[4];
    answers[1].kind = Kind::NothingStored;
    answers[2].kind = Kind::Blob;
    answers[2].blob = std::string("blob\0with a nul", 15);
    answers[3].kind = Kind::Failed;
    // The largest std::uint32_t code checks that all 32 bits of the failure code survive.
    answers[3].failure = {0xFFFFFFFF, "Object does not exist at path"};
    for (const auto& answer : answers) {
        const auto back = cs::decode_answer(payload_of(cs::encode_frame(answer)));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->kind, answer.kind);
        EXPECT_EQ(back->blob, answer.blob);
        EXPECT_EQ(back->failure.code, answer.failure.code);
        EXPECT_EQ(back->failure.cause, answer.failure.cause);
    }
}

// Each decoder must refuse its payload without throwing. The last case is a well-formed write
// request given to decode_answer.
TEST(HelperProtocol, MalformedPayloadsAreRefused) {
    // A four-byte length of 3 ahead of a field, in the same layout the frames use.
    const std::string field_of_3 = std::string("\0\0\0\3", 4);
    const struct {
        std::string payload;
        bool request;
    } cases[] = {
        {"", true},
        {"", false},
        {"X" + field_of_3 + "abc", true},                 // no such operation
        {"R" + field_of_3 + "ab", true},                  // shorter than it says
        {"R" + field_of_3 + "abcd", true},                // something after the last field
        {"W" + field_of_3 + "abc", true},                 // a write without its blob
        {std::string("R\0\0", 3), true},                  // a length cut short
        {"K" + field_of_3 + "abc", false},                // "done" has no fields
        {"B", false},                                     // a blob answer without its blob
        {std::string("F\0\0\0\1", 5), false},             // a failure without its cause
        {std::string("F\0\0\0\1", 5) + field_of_3 + "ab", false},
        {"W" + field_of_3 + "abc" + field_of_3 + "abc", false},  // a request where an answer belongs
    };
    // The flag picks the decoder, because one payload can be valid as a request and invalid as an
    // answer.
    for (const auto& c : cases) {
        if (c.request) {
            EXPECT_FALSE(cs::decode_request(c.payload)) << c.payload;
        } else {
            EXPECT_FALSE(cs::decode_answer(c.payload)) << c.payload;
        }
    }
}

// A Done frame followed by a Blob frame, fed in chunks of every size from one byte up to the whole
// stream.
TEST(HelperProtocol, FramesAreCutOutOfAStreamHoweverItArrives) {
    cs::HelperAnswer blob;
    blob.kind = Kind::Blob;
    blob.blob = "stored";
    const std::string stream = cs::encode_frame(cs::HelperAnswer{}) + cs::encode_frame(blob);
    // For each chunk size a fresh reader must find exactly two payloads and keep no bytes pending.
    for (std::size_t step = 1; step <= stream.size(); ++step) {
        cs::FrameReader reader;
        std::vector<std::string> payloads;
        // The last chunk can be shorter than step, because substr stops at the end of the string.
        for (std::size_t at = 0; at < stream.size(); at += step) {
            reader.feed(std::string_view(stream).substr(at, step));
            while (auto payload = reader.next()) payloads.push_back(*payload);
        }
        ASSERT_EQ(payloads.size(), 2u) << "step " << step;
        EXPECT_EQ(cs::decode_answer(payloads[1])->blob, "stored");
        EXPECT_EQ(reader.pending(), 0u);
    }
}

// The length prefix alone decides the result: at the limit the reader waits for more bytes, one
// byte over it breaks the stream.
TEST(HelperProtocol, AFrameLongerThanTheLimitBreaksTheStream) {
    cs::FrameReader reader;
    reader.feed(std::string("\0\x10\0\0", 4));  // exactly the limit: waits for its payload
    EXPECT_FALSE(reader.next());
    EXPECT_FALSE(reader.broken());
    cs::FrameReader over;
    over.feed(std::string("\0\x10\0\x01K", 5));
    EXPECT_FALSE(over.next());
    EXPECT_TRUE(over.broken());
    // A valid frame fed after the break is still ignored, so a broken reader stays broken.
    over.feed(cs::encode_frame(cs::HelperAnswer{}));
    EXPECT_FALSE(over.next()) << "nothing more is read from a broken stream";
}

// ---- the store with a stand-in helper ------------------------------------------------------------------------------

class HelperStandIn : public ::testing::Test {
protected:
    // mkdtemp fills in the Xs in place, so each test gets its own folder and the helper's files
    // from one test never show up in another.
    void SetUp() override {
        char pattern[] = "/tmp/credential-helper-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    // Errors are ignored, because a helper that was killed may leave the folder part-written.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // A helper that runs `script` (sh) in the test's folder.
    std::unique_ptr<cs::CredentialStore> store(const std::string& script,
                                               std::chrono::milliseconds grace = cs::kHelperExitGrace) {
        // The script changes into the test's folder, so the files it names land where file() and
        // wait_for() look for them. It exits 9 if it cannot change folder.
        const fs::path path = folder_ / "helper";
        std::ofstream(path) << "#!/bin/sh\ncd '" << folder_.string() << "' || exit 9\n" << script << "\n";
        // owner_all includes execute, which the store needs, since it starts the path as given.
        fs::permissions(path, fs::perms::owner_all);
        // The grace is how long end_helper waits for the script to end after shutting down its
        // socket, before it kills it.
        return cs::make_helper_process_store({path.string(), grace});
    }

    std::string file(const std::string& name) const {
        std::ifstream in(folder_ / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Waits for a file that the helper writes when it has started.
    void wait_for(const std::string& name) const {
        while (!fs::exists(folder_ / name)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Set in SetUp, removed with its contents in TearDown.
    fs::path folder_;
};

// printf text for a frame made by the protocol: every byte as an octal escape.
std::string printf_bytes(const std::string& bytes) {
    std::string out;
    char escaped[8];
    for (unsigned char c : bytes) {
        std::snprintf(escaped, sizeof escaped, "\\%03o", c);
        out += escaped;
    }
    return out;
}

// dd reads exactly the request's length instead of reading to the end of input, because the store
// shuts down its side only after it has an answer. A script that waited for end of input would
// never answer.
TEST_F(HelperStandIn, TheSecretReachesTheHelperOnItsInputOnly) {
    const std::string frame = cs::encode_frame(cs::HelperRequest{Operation::Write, cs::kCompanionLoginTarget,
                                                                 "{\"token\":\"secret-token\",\"expires_at_ms\":1}"});
    auto s = store("printf '%s\\n' \"$0\" \"$@\" > arguments; env > environment\n"
                   "dd bs=1 count=" + std::to_string(frame.size()) + " of=request 2>/dev/null\n"
                   "printf '" + printf_bytes(cs::encode_frame(cs::HelperAnswer{})) + "'");
    auto saved = cs::save_companion_credential(*s, "secret-token", 1);
    ASSERT_TRUE(saved.ok()) << saved.error();
    // The bytes the helper read must equal a frame built directly from the same JSON, so saving
    // must encode the credential exactly that way.
    EXPECT_EQ(file("request"), frame);
    // The token must not show up in the helper's arguments or environment, only in the request it
    // read on its input.
    EXPECT_EQ(file("arguments").find("secret-token"), std::string::npos);
    EXPECT_EQ(file("environment").find("secret-token"), std::string::npos);
}

TEST_F(HelperStandIn, EachAnswerBecomesTheStoresResult) {
    cs::HelperAnswer stored;
    stored.kind = Kind::Blob;
    // The loaded JSON names this field expiresAtMs, so the expected load text differs from the
    // stored blob.
    stored.blob = R"({"token":"kept","expires_at_ms":-5})";
    cs::HelperAnswer nothing;
    nothing.kind = Kind::NothingStored;
    cs::HelperAnswer refused;
    refused.kind = Kind::Failed;
    refused.failure = {0x13, "Object does not exist at path"};
    // The code in parentheses is the failure's errno in hex, as the store sets it: EPROTO for
    // answers out of turn or unreadable, EPIPE for a helper that ended without answering. Here
    // "not a frame" breaks the reader because its first four bytes, taken as a length, exceed the
    // limit. The last case is a Done payload with a byte after it.
    const struct {
        std::string answer;  // what the helper writes
        std::string load;    // the load's answer or error text
        std::string clear;   // the clear's error text, empty for success
    } cases[] = {
        {cs::encode_frame(stored), R"({"token":"kept","expiresAtMs":-5})",
         "credential store delete failed (0x47): the credential helper answered out of turn"},
        {cs::encode_frame(nothing), "null",
         "credential store delete failed (0x47): the credential helper answered out of turn"},
        {cs::encode_frame(refused), "credential store read failed (0x13): Object does not exist at path",
         "credential store delete failed (0x13): Object does not exist at path"},
        {cs::encode_frame(cs::HelperAnswer{}),
         "credential store read failed (0x47): the credential helper answered out of turn", ""},
        {"", "credential store read failed (0x20): the credential helper ended without an answer",
         "credential store delete failed (0x20): the credential helper ended without an answer"},
        {"not a frame", "credential store read failed (0x47): the credential helper's answer could not be read",
         "credential store delete failed (0x47): the credential helper's answer could not be read"},
        {std::string("\0\0\0\2K!", 6),
         "credential store read failed (0x47): the credential helper's answer could not be read",
         "credential store delete failed (0x47): the credential helper's answer could not be read"},
    };
    // Each call starts its own helper, so the load and the clear each get the same answer from the
    // same script.
    for (const auto& c : cases) {
        auto s = store("printf '" + printf_bytes(c.answer) + "'");
        auto loaded = cs::load_companion_credential(*s);
        EXPECT_EQ(loaded ? loaded->dump() : loaded.error(), c.load);
        auto cleared = cs::clear_companion_credential(*s);
        EXPECT_EQ(cleared ? std::string() : cleared.error(), c.clear);
    }
}

// The failure code is the errno from start_program, and the text is start_helper's message
// followed by strerror.
TEST_F(HelperStandIn, AHelperThatCannotBeStartedIsAClearError) {
    auto s = cs::make_helper_process_store({(folder_ / "no-such-helper").string()});
    auto saved = cs::save_companion_credential(*s, "secret-token", 1);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "credential store write failed (0x2): the credential helper " +
                                 (folder_ / "no-such-helper").string() +
                                 " could not be started: No such file or directory");
}

TEST_F(HelperStandIn, AGivenUpCallAsksItsHelperToEnd) {
    // The helper waits for the end of its input, as the real one does, and notes that it saw it.
    auto s = store("touch started; cat >/dev/null; touch asked-to-end");
    // The stop comes only after the script has written started, so the helper is already running
    // when the call is given up.
    std::stop_source stop;
    std::thread giving_up([&] {
        wait_for("started");
        stop.request_stop();
    });
    auto loaded = cs::load_companion_credential(*s, stop.get_token());
    giving_up.join();
    ASSERT_FALSE(loaded.ok());
    // The code is the store's ECANCELED for a call it gave up.
    EXPECT_EQ(loaded.error(), "credential store read failed (0x7D): the call was given up");
    // The test finishes only once the script has seen its input end, that is, once end_helper's
    // shutdown reached it.
    wait_for("asked-to-end");
}

TEST_F(HelperStandIn, AHelperThatDoesNotEndWhenAskedIsKilled) {
    // It takes no notice of its input; the store kills it after the grace and reaps it.
    auto s = store("echo $$ > pid.part && mv pid.part pid; exec sleep 600", std::chrono::milliseconds(50));
    std::stop_source stop;
    std::thread giving_up([&] {
        wait_for("pid");
        stop.request_stop();
    });
    auto saved = cs::save_companion_credential(*s, "secret-token", 1, stop.get_token());
    giving_up.join();
    ASSERT_FALSE(saved.ok());
    const pid_t pid = std::stoi(file("pid"));
    // A killed child that has not been reaped still exists, so ESRCH shows that end_helper both
    // killed the helper and reaped it.
    EXPECT_EQ(::kill(pid, 0), -1) << "the helper is gone, and reaped";
    EXPECT_EQ(errno, ESRCH);
}

// ask checks the token first, before it makes an event descriptor or a socket, so no script runs.
TEST_F(HelperStandIn, ACallGivenUpBeforeItStartsStartsNoHelper) {
    auto s = store("touch started");
    std::stop_source stop;
    stop.request_stop();
    auto cleared = cs::clear_companion_credential(*s, stop.get_token());
    ASSERT_FALSE(cleared.ok());
    EXPECT_FALSE(fs::exists(folder_ / "started"));
}

}  // namespace
