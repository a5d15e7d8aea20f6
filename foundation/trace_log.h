// The trace log, the program's diagnostic record, and the day-file naming it shares with the
// activity log.
//
// Modules write info lines and error lines. Info lines only go into a ring of the last 256 lines
// in memory; each error line writes the ring, followed by itself, to the day's trace file in the
// log folder (Config "module[name=Log]/home_dir", else "program/home_dir"), so the file holds
// context only around errors. A line is "hh:ii:ss.ccc [module:thread] message" in UTC, an error
// line "hh:ii:ss.ccc [module:thread] ::ERROR(last_error):: message". The file of the previous day
// is deleted at the first error line of a new UTC day, and the day's file at the orderly stop.
// Tracing runs from trace_start to trace_stop; outside that, tracing calls do nothing.
//
// Secrets never belong in a trace line: pass no password, password code, key or key text as an
// argument. Documents are traced only through trace_info_document / trace_error_document, which
// mask the values of every element and attribute whose name holds "password" or "key".
//
// Tracing never reports a failure and leaves last_error as it found it. Everything here belongs
// to the user-interface thread; a fatal_error while tracing runs is written as an error line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/file_helpers.h"
#include "foundation/xml.h"

// Lines the ring holds.
constexpr uint32_t kTraceRingCapacity = 256;
// The line buffer, terminator included: longer lines are cut.
constexpr size_t kTraceLineSize = 16384;
// Characters of a day-file name buffer, terminator included.
constexpr size_t kLogFileNameCapacity = 32;

// The log state shared by the trace log and the activity log, made on first use in the log
// arena and freed with it at trace_stop.
struct LogState {
    FILETIME log_day;           // the day of the current activity-log file
    FILETIME next_backup_time;  // when the activity log is next copied to its backup
    char16_t log_file_name[kLogFileNameCapacity];
    char16_t log_file_path[kPathCapacity];
    FILETIME trace_day;  // the time at which the current trace file was started
    char16_t trace_file_name[kLogFileNameCapacity];  // empty while there is none
    char16_t trace_file_path[kPathCapacity];
};

// --- Running the trace log ---

// Makes the log arena (when missing), reads the log folder from Config, deletes the files
// "*-00.trace.store" there, makes the ring (when missing), rolls over to the current day (the
// day's trace file is made anew, empty) and enables tracing.
void trace_start();
// The orderly stop: disables tracing, deletes the current trace file, and frees the log arena
// with the ring, its lines and the LogState. A later trace_start makes all of them anew.
void trace_stop();
// True between trace_start and trace_stop.
bool trace_enabled();

// An info line pushed into the ring; nothing reaches the disk. A null module counts as "".
void trace_info(const char* module, const char* format, ...) __attribute__((format(printf, 2, 3)));
// An error line carrying the current last_error: rolls the day over, then appends the ring and
// the line to the trace file and empties the ring. When the file cannot be opened the line is
// lost and the ring keeps its lines.
void trace_error(const char* module, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The element at path (the cursor's root for a null path) in its compact form after label, with
// the values of secret-named elements and attributes masked; as an info or an error line.
void trace_info_document(const char* module, const char* label, xml* doc, xml::cursor_id id,
                         const char* path);
void trace_error_document(const char* module, const char* label, xml* doc, xml::cursor_id id,
                          const char* path);

// --- Building blocks, open to the activity log and to tests ---

// Copies the line (cut to kTraceLineSize - 1 bytes) into the ring; a full ring drops its oldest.
// Works whether or not tracing is enabled, once trace_start has made the ring.
void trace_push(const char* line);
// Writes every ring line, oldest first, as text, each followed by "\n" unless it ends in one,
// then empties the ring.
void trace_flush(FileHandle file);
// The lines the ring holds now.
uint32_t trace_ring_count();
// Starts a new trace file when the UTC date of now differs from the trace day: deletes the
// current trace file, stores now as the trace day and makes the day's file empty.
void trace_roll_day(FILETIME now);
// Deletes the file at path and makes it anew, empty; a file that cannot be deleted stays as is.
void trace_create_file(const char16_t* path);

// Copies text into out (size bytes, always terminated, cut where it does not fit) with the value
// of every element and attribute whose local name holds "password" or "key" (ASCII letters in any
// case) replaced by "***". Works on both text forms, CDATA sections included. Returns out.
char* trace_mask_secrets(const char* text, char* out, size_t size);

// --- Day-file names ---

// Writes "<code>-yyyymmdd-00<extension>" into out (kLogFileNameCapacity characters, cut beyond),
// where code is the three base-36 digits (0-9, a-z; least significant first) of
// (year mod 100) * 372 + (month - 1) * 31 + (day - 1). A null extension counts as "".
// Example: 2006-11-13 and ".trace" give "yy1-20061113-00.trace".
void log_make_file_name(int year, int month, int day, char16_t* out, const char16_t* extension);

// --- The log state (made on first use, with the log arena when there is none yet) ---

// Copies the activity-log day and next backup time into the non-null outputs.
void log_get_times(FILETIME* log_day, FILETIME* next_backup_time);
// Stores each non-null argument; a null one leaves its field unchanged.
void log_set_times(const FILETIME* log_day, const FILETIME* next_backup_time);
// The activity-log name (kLogFileNameCapacity) and path (kPathCapacity) buffers.
char16_t* log_file_name();
char16_t* log_file_path();
// The trace day.
void trace_get_day(FILETIME* out);
void trace_set_day(FILETIME day);
// The trace file name (kLogFileNameCapacity) and path (kPathCapacity) buffers.
char16_t* trace_file_name();
char16_t* trace_file_path();
