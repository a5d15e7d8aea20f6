// Request transport between the client and the in-process server.
//
// A request and its response are Envelope documents framed by an HTTP-like header:
//   request:  "POST * HTTP/1.1\r\nEnvelope-Length: N\r\nContent-Length: N\r\n\r\n" + envelope
//   response: "HTTP/1.1 200 OK\r\nContent-Length: N\r\nEnvelope-Length: N\r\n\r\n" + envelope
// where the envelope is the document's pretty text with its declaration (UTF-8, no NUL) and N
// its byte length; a frame's header part is at most 240 bytes. The connection is a pair of
// temporary files: the poster (server_post) writes the request file, calls the server on the
// same thread (ControlModule::process_request) and reads the response file back.
//
// Request:  Envelope/Header/request/{command, vaulto_id, user_id, session_id, request_id,
//           datetime}, Envelope/Body/<command>/..., Envelope/Body/attachment {type, file_name,
//           size} (repeated). login carries no ids and request id 1.
// Response: soap:Envelope, r:response {request_id, vaulto_id, user_id, command, session_id or
//           language, response_id, datetime}, p:return {code, ...} first in Body, then
//           command-specific elements and attachments.
//
// Files never travel inside an envelope: an attachment names a temporary file, which the
// receiving side deletes. Attachment files named by a document from the other side are only
// accepted as regular files directly inside the program's temporary folder (attachment_file).
//
// Everything here runs on the user-interface thread. Functions return 0 for success and 1 (or
// another non-zero value) with last_error set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/progress.h"
#include "foundation/file_helpers.h"
#include "foundation/xml.h"

// The longest header part of a frame, blank line included.
constexpr size_t kFrameHeaderMax = 240;
// Buffer sizes of ids (16 characters) and session ids (28 characters), terminator included.
constexpr size_t kIdSize = 17;
constexpr size_t kSessionIdSize = 29;
// The longest request body the trace dump of an unreadable request shows, in bytes.
constexpr size_t kRequestDumpMax = 7680;

namespace Message {

// The client session: set from each login answer, kept until the next login.
extern char client_vaulto_id[kIdSize];
extern char client_user_id[kIdSize];
extern char client_session_id[kSessionIdSize];
// The request id the next request (other than login) carries; it only grows.
extern uint32_t request_counter;
// Set while send_request runs: a request sent from inside another one is refused.
extern uint8_t busy;

// --- Client side ---

// Starts the in-process server (server_start): 0 running, 1 failed.
int start_server();
// Stops it (server_stop). Returns 0.
int stop_server();
// Makes request a new document with root Envelope and Envelope/Header/request/command.
int new_request(xml* request, const char* command);
// Frames and posts the request and fills response. 0 when Envelope/Body/return/code is 0;
// otherwise 1 with last_error: that code; 10403 (nothing sent) while another request is being
// sent; 10104 when no readable response came back or it carries no code; 10108 (nothing sent)
// when progress answers false before the server is called; a poster error. A request the server
// never saw does not use up its request id. A login answer, whatever its code, replaces the client
// session's ids.
int send_request(xml* request, xml* response, ProgressCallback progress);
// Empties the request, deletes the file of every attachment of the response that
// attachment_file accepts, empties the response. Returns 0.
int free_request(xml* request, xml* response);

// --- Server side ---

// Reads one request frame from the bound request file into request. 1 with last_error 10308 (no
// blank line within 240 bytes, or a body shorter than its Content-Length), 10701 (labels
// missing) or 10702 (body not an Envelope with Envelope/Header/request/command); each failure
// writes a trace error line, with a dump of the bytes read in which every value of an element or
// attribute named like a password or key is masked.
int get_request(int connection, xml* request);
// Sets the size of every attachment from its file and writes the response frame to the bound
// response file. 1 when a write fails (traced).
int send_response(int connection, xml* response);
int _send_response(int connection, xml* response);

// --- Values that arrive in documents ---

// True when text is at most max_length bytes of ASCII letters, digits, '_' and '-' (empty too):
// the alphabet of vault and user ids and login names, safe to format into paths and file names.
bool id_is_valid(const char* text, size_t max_length);
// True when text is a session id: 28 characters of the base64 alphabet.
bool session_id_is_valid(const char* text);
// The file an attachment's file_name (UTF-8) names, as UTF-16 into out (kPathCapacity), when it
// is a regular file (not a symbolic link) directly inside the program's temporary folder;
// otherwise ERR_ATTACHMENT_MISSING and out empty.
int attachment_file(const char* file_name, char16_t* out, size_t capacity);
// The file of the first Envelope/Body/attachment of that type, checked by attachment_file;
// ERR_ATTACHMENT_MISSING when there is none or it is not acceptable.
int find_attachment(xml* doc, const char* type, char16_t* out, size_t capacity);
// Appends Envelope/Body/attachment {type, file_name} (the size is filled in when framing).
int add_attachment(xml* doc, const char* type, const char16_t* path);
// True when doc already has an attachment of that type.
bool has_attachment(xml* doc, const char* type);
// Deletes the file of every attachment that attachment_file accepts; others stay untouched.
void delete_attachment_files(xml* doc);
// The same, and the attachments themselves leave the document (a refused answer carries none).
void drop_attachments(xml* doc);

}  // namespace Message

// The poster: writes the request frame into a new temporary request file, calls the server,
// reads the response frame back into response and deletes both files. Moves the status-bar
// progress bar and reports codes 11, 27, 13, 15, 27, 17 to progress (may be null); a false
// answer to 11, its 27 or 13 stops before the server is called (10108). 1 with the failing file
// operation's error, or 10104 when the server wrote no readable response. *served (may be null)
// tells whether the server was called.
int server_post(xml* request, xml* response, ProgressCallback progress, bool* served = nullptr);

// Reads a response frame from the start of the file into response: the header part (up to the
// first blank line within kFrameHeaderMax bytes, its Envelope-Length label in any letter case),
// then exactly that many bytes of envelope, never more than the file holds; *length (may be
// null) receives the envelope's length. ERR_BAD_DATA, response empty, for a file without that
// blank line, a length of 0 or past the file's end, or an envelope that is no Envelope document.
int read_response_frame(FileHandle file, xml* response, uint64_t* length);

// Starts the server modules in order: store catalog (StoreHandler), LogModule, StoreModule,
// AuthentModule, ControlModule; a failure stops the ones started, in reverse. 0 or 1.
int server_start();
// Stops them in the reverse order.
void server_stop();

// --- The file transport (the connection and time-out arguments are ignored) ---

// Binds the request file (read side) and the response file (write side), takes the request
// file's length and rewinds both. Fails when either handle is invalid or the length unknown.
int file_socket_bind(FileHandle request_file, FileHandle response_file);
// Reads at most length - 1 (and at most kFrameHeaderMax) bytes from the request file, ends the
// text after the first "\r\n\r\n" and positions the file behind it; *count is the header's
// length. ERR_READ when there is no blank line.
int file_socket_read_header(int connection, char* buffer, size_t length, size_t* count,
                            int timeout);
// Reads min(length, bytes left in the request file) bytes; *count is what was read.
int file_socket_read_body(int connection, char* buffer, size_t length, size_t* count, int timeout);
// Writes to the response file.
int file_socket_write(int connection, const void* bytes, size_t count);
// Forgets both handles (the poster closes the files itself).
void file_socket_unbind();
