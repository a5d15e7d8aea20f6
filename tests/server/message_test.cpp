/*
 * Exercises the message layer between client and server. The tests cover request ids around login,
 * refusal of a second send while one is running, progress reports, cancellation from the progress
 * callback and which files are taken as attachments. They also cover how the server reads
 * hand-written request frames. MessageTest uses ServerTest's session and send/answer helpers.
 * FrameTest writes a raw frame into a file, binds it and an empty response file as the socket,
 * runs ControlModule::process_request, then unbinds and keeps the response bytes. After each call,
 * tests check shared static state: Message::busy, request_counter and the client ids.
 */
#include "server/message.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "helpers/test_server.h"

namespace {

namespace fs = std::filesystem;

class MessageTest : public ServerTest {};

TEST_F(MessageTest, LoginTakesIdOneAndItsAnswersIdsEvenWhenRefused) {
    // Starting the counter at 41 shows that a login takes id 1 whatever the counter held.
    Message::request_counter = 41;
    // The login itself is refused (this server has no password check to pass), yet the answer's
    // ids become the client's and the counter starts again behind the login.
    EXPECT_NE(send("login", {{"vaulto_login_name", "stickVaulto"}, {"user_login_name", "bela"}}),
              0);
    EXPECT_EQ(answer("Envelope/Header/response/request_id"), "1");
    EXPECT_STREQ(Message::client_vaulto_id, "stickVaulto");
    EXPECT_STREQ(Message::client_user_id, "u2");
    std::string opened = Message::client_session_id;
    // A session id of 28 characters, the same text the answer returns.
    EXPECT_EQ(opened.size(), 28u);
    EXPECT_EQ(opened, answer("Envelope/Body/return/session_id"));
    EXPECT_FALSE(session_exists(opened));  // a refused login closes the session it opened

    // With the session closed, ping fails with ERR_INVALID_SESSION_ID, yet it still takes the next
    // id, 2, and leaves the counter at 3.
    EXPECT_EQ(send("ping"), 1);
    EXPECT_EQ(answer("Envelope/Header/response/request_id"), "2");
    EXPECT_EQ(last_error, ERR_INVALID_SESSION_ID);
    EXPECT_EQ(Message::request_counter, 3u);
}

TEST_F(MessageTest, ReentryWhileSendingIsRefusedAndTheRunningRequestGoesOn) {
    use_session("stickVaulto", "u1");
    // Static so that the lambda below, which captures nothing, can reach it from the callback.
    static std::vector<uint32_t> inner;
    inner.clear();
    auto reenter = [](uint32_t code, const char16_t*, int32_t) {
        if (code == UploadStart) {
            xml request, response;
            Message::new_request(&request, "ping");
            // A send started from inside the running request's progress callback.
            inner.push_back(Message::send_request(&request, &response, nullptr) == 0 ? 0
                                                                                     : last_error);
        }
        return true;
    };
    Message::new_request(&request_, "ping");
    EXPECT_EQ(Message::send_request(&request_, &response_, reenter), 0);
    // The inner send is refused with ERR_COMMUNICATION_MODUL_BUSY while the outer request is still
    // answered.
    EXPECT_EQ(inner, std::vector<uint32_t>{ERR_COMMUNICATION_MODUL_BUSY});
    EXPECT_EQ(answer("Envelope/Header/response/response_id"), "1");
    EXPECT_EQ(Message::busy, 0);
    // After the send, busy is cleared and the cursor shape is back to Arrow.
    EXPECT_EQ(hook_default_cursor(), CursorShape::Arrow);
}

TEST_F(MessageTest, ProgressCountsEnvelopeAndAttachmentsAndTheServerDeletesThem) {
    use_session("stickVaulto", "u1");
    static std::vector<std::pair<uint32_t, int32_t>> reports;
    reports.clear();
    auto record = [](uint32_t code, const char16_t*, int32_t value) {
        reports.emplace_back(code, value);
        return true;
    };
    Message::new_request(&request_, "ping");
    std::vector<std::string> files;
    // The sizes include an empty file, which must still count as an attachment.
    const size_t sizes[] = {10, 2000, 0};
    for (size_t size : sizes) {
        char16_t path[kPathCapacity];
        ASSERT_EQ(temp_file_name(path, kPathCapacity), 0);
        write_text(N(path), std::string(size, 'x'));
        files.push_back(N(path));
        ASSERT_EQ(Message::add_attachment(&request_, "pack", path), 0);
    }
    ASSERT_EQ(Message::send_request(&request_, &response_, record), 0);

    char* text = nullptr;
    // The envelope is measured after the send, so it includes the attachment entries the send
    // filled in.
    ASSERT_EQ(request_.to_string(0, nullptr, &text, XML_PRETTY), 0);
    int32_t envelope = static_cast<int32_t>(strlen(text));
    free(text);
    // Progress total: for example, an envelope of 1000 bytes gives 1000 + 2010 + 256 = 3266.
    int32_t upload = envelope + 10 + 2000 + 0 + 256;
    // Upload start, item and done, then download start, item and done; each done report carries
    // -1.
    ASSERT_EQ(reports.size(), 6u);
    EXPECT_EQ(reports[0], std::make_pair(uint32_t{UploadStart}, upload));
    EXPECT_EQ(reports[1], std::make_pair(uint32_t{ItemStart}, upload));
    EXPECT_EQ(reports[2], std::make_pair(uint32_t{UploadDone}, -1));
    EXPECT_EQ(reports[3].first, uint32_t{DownloadStart});
    EXPECT_GT(reports[3].second, 0);  // the response envelope; it names no files
    EXPECT_EQ(reports[4], std::make_pair(uint32_t{ItemStart}, reports[3].second));
    EXPECT_EQ(reports[5], std::make_pair(uint32_t{DownloadDone}, -1));
    char size_text[16];
    EXPECT_EQ(
        0, request_.get_text(0, "Envelope/Body/attachment[1]/size", size_text, sizeof(size_text)));
    EXPECT_STREQ(size_text, "2000");
    // The server deletes every attachment it received.
    for (const std::string& file : files) EXPECT_FALSE(fs::exists(file)) << file;
    // Nothing of the transport is left in the temporary folder.
    EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(MessageTest, ProgressStopsTheRequestOnlyBeforeTheServerIsCalled) {
    use_session("stickVaulto", "u1");
    static uint32_t stop_at;
    // Returns false only for the chosen code; that false is what stops the request.
    auto stop = [](uint32_t code, const char16_t*, int32_t) { return code != stop_at; };
    struct Case {
        uint32_t code;
        bool served;
    } const cases[] = {
        {UploadStart, false}, {ItemStart, false}, {UploadDone, false}, {DownloadStart, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        stop_at = c.code;
        char16_t path[kPathCapacity];
        ASSERT_EQ(temp_file_name(path, kPathCapacity), 0);
        write_text(N(path), "pack bytes");
        Message::new_request(&request_, "ping");
        ASSERT_EQ(Message::add_attachment(&request_, "pack", path), 0);
        last_error = 0;
        const int result = Message::send_request(&request_, &response_, stop);
        // The server deletes the attachments it received; a request it never saw leaves the
        // caller's file to the caller, and nothing of the transport behind.
        EXPECT_EQ(fs::exists(N(path)), !c.served);
        if (c.served) {
            EXPECT_EQ(result, 0) << last_error;
            EXPECT_FALSE(answer("Envelope/Header/response/response_id").empty());
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(last_error, ERR_CANCELLED);
            // The caller's file survived the cancelled send, so the test deletes it itself to
            // leave temp_ empty.
            EXPECT_EQ(0, file_delete(path));
        }
        EXPECT_EQ(Message::busy, 0);
        EXPECT_TRUE(fs::is_empty(temp_));
    }
}

TEST_F(MessageTest, OnlyRegularFilesDirectlyInTheTemporaryFolderAreTakenAsAttachments) {
    use_session("stickVaulto", "u1");
    write_text(at("outside.bin"), "keep");
    fs::create_directories(temp_ + "/sub");
    write_text(temp_ + "/sub/nested.bin", "keep");
    fs::create_symlink(at("outside.bin"), temp_ + "/link.bin");
    fs::create_directories(temp_ + "/folder.bin");
    write_text(temp_ + "/inside.bin", "gone");
    // A file outside temp_, a nested file, a symlink, a directory, two paths that leave through
    // "..", and a relative name; none of them may be taken or deleted.
    const std::vector<std::string> kept = {
        at("outside.bin"),     temp_ + "/sub/nested.bin", temp_ + "/link.bin",
        temp_ + "/folder.bin", temp_ + "/../outside.bin", temp_ + "/sub/../../outside.bin",
        "relative.bin",
    };
    write_text(temp_ + "/../outside.bin", "keep");
    Message::new_request(&request_, "ping");
    for (const std::string& name : kept) {
        // The first append finds no body yet; the first set_text below makes it.
        (void)request_.append(0, "Envelope/Body/attachment");
        EXPECT_EQ(0, request_.set_text(0, "Envelope/Body/attachment/type", "pack"));
        EXPECT_EQ(0, request_.set_text(0, "Envelope/Body/attachment/file_name", name.c_str()));
    }
    EXPECT_EQ(0, request_.append(0, "Envelope/Body/attachment"));
    EXPECT_EQ(0, request_.set_text(0, "Envelope/Body/attachment/type", "pack"));
    EXPECT_EQ(0, request_.set_text(0, "Envelope/Body/attachment/file_name",
                                   (temp_ + "/inside.bin").c_str()));
    // The send succeeds even though all but one of the named attachments were not taken.
    ASSERT_EQ(Message::send_request(&request_, &response_, nullptr), 0);

    for (const std::string& name : kept) {
        if (name == "relative.bin") continue;
        // symlink_status checks the link itself, not the file it points to.
        EXPECT_TRUE(fs::exists(fs::symlink_status(name))) << name;
    }
    EXPECT_EQ(read_text(at("outside.bin")), "keep");
    EXPECT_FALSE(fs::exists(temp_ + "/inside.bin"));

    char16_t path[kPathCapacity];
    // A symlink inside temp_ is refused with ERR_ATTACHMENT_MISSING.
    EXPECT_EQ(Message::attachment_file((temp_ + "/link.bin").c_str(), path, kPathCapacity), 1);
    EXPECT_EQ(last_error, ERR_ATTACHMENT_MISSING);
    write_text(temp_ + "/taken.bin", "x");
    EXPECT_EQ(Message::attachment_file((temp_ + "/taken.bin").c_str(), path, kPathCapacity), 0);
    // An accepted regular file gives back its own path.
    EXPECT_EQ(N(path), temp_ + "/taken.bin");
}

// Request frames written by hand, read by the server as the poster would hand them over.
class FrameTest : public ServerTest {
protected:
    // Writes the bytes into a request file, lets the server handle it and returns
    // process_request's result; the response file's bytes go to response_bytes_.
    int process(const std::string& bytes) {
        std::string request_file = temp_ + "/request.frame";
        std::string response_file = temp_ + "/response.frame";
        write_text(request_file, bytes);
        // Starting empty means any bytes found later were written by the server.
        write_text(response_file, "");
        FileGuard in, out;
        EXPECT_EQ(file_open(in.out(), W(request_file).c_str(), 0), 0);
        EXPECT_EQ(file_open(out.out(), W(response_file).c_str(), 0), 0);
        EXPECT_EQ(file_socket_bind(in.get(), out.get()), 0);
        int result = ControlModule::process_request(0);
        // last_error is saved before unbinding and reading the file, so those calls cannot change
        // the code the test checks.
        uint32_t code = last_error;
        file_socket_unbind();
        response_bytes_ = read_text(response_file);
        last_error = code;
        return result;
    }
    static std::string frame(const std::string& envelope, const std::string& labels) {
        // Request line, labels, the blank line that ends the header, then the envelope.
        return "POST * HTTP/1.1\r\n" + labels + "\r\n" + envelope;
    }
    static std::string labels(size_t length) {
        // A good frame announces the same length in both labels.
        return "Envelope-Length: " + std::to_string(length) +
               "\r\nContent-Length: " + std::to_string(length) + "\r\n";
    }
    std::string trace_text() { return read_text(N(trace_file_path())); }

    std::string response_bytes_;
};

TEST_F(FrameTest, UnreadableRequestsGetNoResponseAndATrace) {
    const std::string ping =
        "<Envelope><Header><request><command>ping</command></request></Header></Envelope>";
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"header over 240 bytes",
         frame(ping, "X-Pad: " + std::string(230, 'p') + "\r\n" + labels(ping.size())),
         "cannot get request"},
        {"no blank line", "POST * HTTP/1.1\r\n" + labels(ping.size()) + ping, "cannot get request"},
        {"label in other case",
         frame(ping,
               "Envelope-Length: 80\r\ncontent-length: " + std::to_string(ping.size()) + "\r\n"),
         "(bytes read ("},
        {"no Envelope-Length", frame(ping, "Content-Length: 80\r\n"), "(bytes read ("},
        {"body shorter than announced", frame(ping, labels(ping.size() + 1)), "(bytes read ("},
        {"not XML", frame("hello", labels(5)), "(bytes read (5):"},
        {"no command", frame("<Envelope><Header/></Envelope>", labels(30)), "(bytes read (30):"},
        {"another root",
         frame("<Other><Header><request><command>ping</command></request></Header></Other>",
               labels(74)),
         "(bytes read (74):"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every unreadable frame fails with ERR_BAD_DATA, gets no response bytes, and leaves a
        // trace naming the reason.
        EXPECT_EQ(process(c.bytes), 1);
        EXPECT_EQ(last_error, ERR_BAD_DATA);
        EXPECT_EQ(response_bytes_, "");
        std::string trace = trace_text();
        EXPECT_NE(trace.find(std::string("cannot get request")), std::string::npos);
        EXPECT_NE(trace.find(c.reason), std::string::npos);
    }
    // Codes as the reader gives them, through the bound file alone.
    struct Code {
        std::string bytes;
        uint32_t code;
    } codes[] = {
        {cases[0].bytes, ERR_READ},
        {cases[2].bytes, ERR_BAD_HTTP_HEADER},
        {cases[4].bytes, ERR_READ},
        {cases[5].bytes, ERR_BAD_SOAP_ENVELOPE},
        {frame(ping, labels(ping.size())), 0},
    };
    for (const Code& c : codes) {
        write_text(temp_ + "/request.frame", c.bytes);
        write_text(temp_ + "/response.frame", "");
        FileGuard in, out;
        ASSERT_EQ(file_open(in.out(), W(temp_ + "/request.frame").c_str(), 0), 0);
        ASSERT_EQ(file_open(out.out(), W(temp_ + "/response.frame").c_str(), 0), 0);
        ASSERT_EQ(file_socket_bind(in.get(), out.get()), 0);
        xml request;
        last_error = 0;
        EXPECT_EQ(Message::get_request(0, &request), c.code == 0 ? 0 : 1);
        if (c.code != 0) {
            EXPECT_EQ(last_error, c.code);
        }
        file_socket_unbind();
    }
}

TEST_F(FrameTest, DumpShowsBytesButNoSecrets) {
    std::string body =
        "<Envelope><Body><login><password_code>SECRET</password_code>"
        "<x p_password='HIDDEN'/><vaulto_key/>KEYTEXT<ok>VISIBLE</ok>"
        "</login></Body></Envelope>\x01\xc3\xa9";
    EXPECT_EQ(process(frame(body, labels(body.size()))), 1);
    std::string trace = trace_text();
    EXPECT_NE(trace.find("(bytes read (" + std::to_string(body.size()) + "):"), std::string::npos);
    // The dump shows each byte as two spaces and then its character, so this builds the form a
    // text would take there.
    auto spaced = [](const std::string& s) {
        std::string out;
        for (char c : s) out += std::string("  ") + c;
        return out;
    };
    // Password elements, p_password attributes and the text after vaulto_key are kept out of the
    // dump; ordinary text such as VISIBLE is not.
    EXPECT_EQ(trace.find(spaced("SECRET")), std::string::npos);
    EXPECT_EQ(trace.find(spaced("HIDDEN")), std::string::npos);
    EXPECT_EQ(trace.find(spaced("KEYTEXT")), std::string::npos);
    EXPECT_NE(trace.find(spaced("VISIBLE")), std::string::npos);
    EXPECT_NE(trace.find(" 01 c3 a9"), std::string::npos);
}

TEST_F(FrameTest, AResponseFrameCarriesTheEnvelopeItAnnounces) {
    use_session("stickVaulto", "u1");
    std::string envelope =
        "<Envelope><Header><request><command>ping</command>"
        "<vaulto_id>stickVaulto</vaulto_id><user_id>u1</user_id>"
        "<session_id>" +
        std::string(Message::client_session_id) +
        "</session_id><request_id>1</request_id></request></Header></Envelope>";
    EXPECT_EQ(process(frame(envelope, labels(envelope.size()))), 0);
    size_t blank = response_bytes_.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos);
    std::string head = response_bytes_.substr(0, blank + 4);
    std::string body = response_bytes_.substr(blank + 4);
    // The head gives Content-Length and then Envelope-Length, both equal to the body's size.
    EXPECT_EQ(head, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nEnvelope-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    // The body starts with the XML declaration.
    EXPECT_EQ(body.rfind(xml::kDeclaration, 0), 0u);
    xml response;
    ASSERT_EQ(response.parse(nullptr, body.c_str()), 0);
    char text[64];
    ASSERT_EQ(response.get_text(0, "Envelope/Body/return/code", text, sizeof(text)), 0);
    EXPECT_STREQ(text, "0");
}

TEST_F(MessageTest, ARequestTheServerCannotReadIsAFailureOfTheSender) {
    use_session("stickVaulto", "u1");
    // No command: the server reads nothing and answers nothing.
    EXPECT_EQ(0, request_.create(nullptr, "Envelope"));
    EXPECT_EQ(0, request_.set_text(0, "Envelope/Header/request/other", "x"));
    // A request with no command fails the sender with ERR_BAD_DATA.
    EXPECT_EQ(Message::send_request(&request_, &response_, nullptr), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    // No response document is opened, busy is cleared and temp_ is left empty.
    EXPECT_FALSE(response_.is_open(0));
    EXPECT_EQ(Message::busy, 0);
    EXPECT_TRUE(fs::is_empty(temp_));
}

}  // namespace
