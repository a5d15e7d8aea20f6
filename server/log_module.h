// The activity log: one record for each request the server answers (apart from a few polling
// commands) and for each text another module logs, appended to the day file of the current UTC
// date in the log folder (Config "module[name=Log]/home_dir", else "program/home_dir", else
// "."), and the answer to get_log.
//
// A day file is named by log_make_file_name (trace_log.h) with ".log" and holds
//     <?xml version="1.0" encoding="iso-8859-2" ?>\n<logfile>\n
// then the records, each in the compact form followed by "\n", then the footer "</logfile>\n".
// Each record (`log`) carries in its attribute `h` a check of its bytes and its position in the
// file, so a file cut short or damaged is recognised record by record and cut after its last
// good record. Records of any length are written whole; session ids are kept only as their
// digest (base64 of SHA-1). The day file is copied to "<path>.backup" at most every 1800 s of
// records. No activity log outlives its run: the current day file is deleted at the orderly
// stop, and leftovers are repaired, reconciled with their backups and deleted at the next start.
//
// Everything runs on the user-interface thread. A day file that cannot be created or opened for
// a record ends the process (fatal_error, module "LogModule").
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/time_helpers.h"
#include "foundation/xml.h"

// What a writer hands to write_record besides the ids and the code; empty texts and zero values
// leave their fields out.
struct LogEntry {
    const char* text = nullptr;         // t: free text, cut to 4096 characters
    uint32_t number = 0;                // tc
    FILETIME request_time = 0;          // ds: the client's send time
    const char* command = nullptr;      // m
    const char* vault_login = nullptr;  // cl (at most 16 characters)
    const char* user_login = nullptr;   // ul (at most 16 characters)
    FILETIME login_local_time = 0;      // dl: the client's local time sent with a login
};

namespace LogModule {

// Starts tracing, turns leftover day files into nothing (repaired, reconciled, deleted) and
// marks the module started. 1 when the log folder cannot be searched.
int init();
// Deletes the current day file and stops tracing.
void end();
// Answers get_log; always 0.
int dispatch(xml* request, xml* response);
// The record of one answered request (module is not used). 1 when it could not be written.
int log_request(const char* module, const char* vault_id, const char* user_id, xml* request,
                xml* response);
// A record holding only a formatted text (at most 4096 characters).
void log_text(const char* module, const char* vault_id, const char* user_id, const char* format,
              ...) __attribute__((format(printf, 4, 5)));
// Appends one record to the day file (a new file at the first record of a new UTC date);
// nothing outside a run (before init, after end). 1 when it cannot be written whole, with the
// day file left as it was before.
int write_record(const char* vault_id, const char* session_id, const char* user_id,
                 const LogEntry& entry, int32_t code);
// Makes a new day file holding header and footer (an existing file is deleted first; one that
// cannot be deleted is left as it is). 1 when they cannot be written; the file is then deleted.
int create_log_file(const char16_t* path);
// The check of a record's covered bytes (those between its start tag's '>' and "</log>") at a
// file offset: four upper-case hexadecimal digits and a NUL into out.
void record_check(uint64_t offset, const void* bytes, size_t length, char out[5]);
// How many leading bytes of a day file's text are its header and its good records; 0 when the
// header is not a day file's.
size_t good_length(const char* data, size_t length);
// Cuts a day file after its last good record (without the footer); a file whose header fails is
// deleted. 0 when there is no file.
int repair_log_file(const char16_t* path);
// Repairs a leftover day file and its ".backup" copy and keeps the larger of the two under the
// day file's name (the backup when both are the same size).
int reconcile_day_file(const char16_t* path);
// Builds the get_log answer: the current day's records of the asked vault and user, without
// session digests, as an attachment of type "log".
int get_log(xml* request, xml* response);

}  // namespace LogModule
