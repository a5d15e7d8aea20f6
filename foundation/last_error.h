// The error convention shared by every module. Every code is also the id of a text in the text
// table (text_table.h), so a failure can be shown to the user.
//
// Operations that can fail return int: 0 for success, non-zero for failure (as a rule 1; a few
// say otherwise in their header, such as -1 for a refused argument) with the ErrorCode of the
// failure in the process-wide last_error. `return fail(ERR_BAD_DATA);` does both. A failing
// operation that only passes on a callee's failure returns 1 and leaves that callee's code.
//
// Success leaves last_error alone as a rule: its value means nothing after a 0, and callers read
// it only after a failure. Queries that cannot fail, or whose failure is only a missing answer,
// return the value itself (bool, a size, a pointer) and say in their header what a failure
// gives and whether it sets last_error.
//
// A caller either handles the result (passes the failure on, shows it, recovers) or ignores it
// on purpose where the failure changes nothing, saying so with a cast to void and a reason where
// that is not plain. The main headers mark their operations [[nodiscard]], so a result dropped
// by accident is a compiler warning.
//
// Cleanup after a failure (deleting a temporary file, closing, rolling back) must not replace
// the code being reported: it runs under a KeepLastError, which puts last_error back.
#pragma once

#include <cstdint>

enum ErrorCode : uint32_t {
    ERR_OK = 0,
    ERR_ERROR = 1,
    ERR_FATAL = 2,
    ERR_UNKNOWN = 10100,
    ERR_OPERATION_FAILED = 10101,
    ERR_BAD_PARAMETER = 10102,
    ERR_BUFFER_LENGTH = 10103,
    ERR_BAD_DATA = 10104,
    ERR_INVALID_DATA = 10105,
    ERR_SYNTAX = 10106,
    ERR_CHECKSUM = 10107,
    ERR_CANCELLED = 10108,
    ERR_MEMORY = 10201,
    ERR_SHARED_MEMORY = 10202,
    ERR_SHARED_MEMORY_OPEN = 10203,
    ERR_SHARED_MEMORY_SIZE = 10204,
    ERR_SHARED_MEMORY_MMAP = 10205,
    ERR_NOT_EXIST = 10301,
    ERR_NO_DATA = 10302,
    ERR_ALREADY_EXIST = 10303,
    ERR_OPEN = 10304,
    ERR_CREATE = 10305,
    ERR_DELETE = 10306,
    ERR_RENAME = 10307,
    ERR_READ = 10308,
    ERR_GET = 10309,
    ERR_WRITE = 10310,
    ERR_MODIFY = 10311,
    ERR_SEEK = 10312,
    ERR_FIND = 10313,
    ERR_DISK_FULL = 10314,
    ERR_NOT_ENOUGH_SPACE = 10315,
    ERR_CONNECTION_OPEN = 10316,
    ERR_COMMUNICATION_FAILED = 10317,
    ERR_COMMUNICATION_FAILED_2 = 10318,
    ERR_COMMUNICATION_FAILED_3 = 10319,
    ERR_LOGIN_DISABLED = 10320,
    ERR_READ_ONLY_DRIVE = 10321,  // a write refused by a drive mounted or switched read-only
    ERR_LOCK = 10401,
    ERR_UNLOCK = 10402,
    ERR_COMMUNICATION_MODUL_BUSY = 10403,
    ERR_FILE_CORRUPT = 10501,
    ERR_COMPRESS = 10502,
    ERR_COMPRESS_2 = 10503,
    ERR_COMPRESS_3 = 10504,
    ERR_COMPRESS_4 = 10505,
    ERR_CRYPT = 10506,
    ERR_CANT_CREATE_FILE = 10507,
    ERR_CANT_CREATE_DIRECTORY = 10508,
    ERR_FILE_ALREADY_EXIST = 10509,
    ERR_DIRECTORY_ALREADY_EXIST = 10510,
    ERR_FILE_NOT_EXIST = 10511,
    ERR_DIRECTORY_NOT_EXIST = 10512,
    ERR_WRITING_FILE = 10513,
    ERR_SOCKET = 10601,
    ERR_SOCKOPT = 10602,
    ERR_BIND = 10603,
    ERR_LISTEN = 10604,
    ERR_ACCEPT = 10605,
    ERR_CONNECT = 10606,
    ERR_FCNTL = 10607,
    ERR_BAD_SERVER_ADDRESS = 10608,
    ERR_SELECT = 10609,
    ERR_PEER_CLOSED = 10610,
    ERR_INTERRUPT = 10611,
    ERR_TIMEOUT = 10612,
    ERR_BAD_HTTP_HEADER = 10701,
    ERR_BAD_SOAP_ENVELOPE = 10702,
    ERR_NO_INIT = 10801,
    ERR_FORK = 10802,
    ERR_CLONE = 10803,
    ERR_STOPPED = 11000,  // the answer of the server's stop command; has no text
    ERR_UNRECOGNIZED_MESSAGE = 11001,
    ERR_INCOMPLETE_MESSAGE = 11002,
    ERR_ATTACHMENT_MISSING = 11003,
    ERR_ATTACHMENT_CORRUPTED = 11004,
    ERR_NO_RIGHT = 11101,
    ERR_UNDEFINED_USER_ID = 11111,
    ERR_UNDEFINED_VAULTO_ID = 11112,
    ERR_USER_SUSPENDED = 11113,
    ERR_VAULTO_SUSPENDED = 11114,
    ERR_VAULTO_ID_USED = 11115,
    ERR_USER_ID_USED = 11116,
    ERR_INVALID_PASSWORD = 11120,
    ERR_INVALID_VAULTO_KEY = 11121,
    ERR_NO_VAULTO_RIGHT = 11122,
    ERR_INTERNAL = 11201,
    ERR_INVALID_SEQUENCE_NUMBER = 11202,
    ERR_INVALID_SESSION_ID = 11203,
    ERR_DIRECTORY_NOT_IN_VAULTO = 11441,
    ERR_PACK_NOT_IN_VAULTO = 11442,
    ERR_VAULTO_EXPIRED = 11443,
    ERR_VAULTO_QUOTA_EXCEEDED = 11444,
    ERR_INVALID_DESTINATION_DIRECTORY = 11445,
    ERR_UNDEFINED_STORE_ID = 11460,
    ERR_UNDEFINED_CONTAINER_ID = 11461,
    ERR_CONTAINER_NOT_DELETABLE = 11462,
    ERR_INITIAL_PASSWORD = 11500,
    // A change refused because a container folder of the store (the program's own or a mirror)
    // is no longer the folder the store found there: its drive was pulled or it holds no mark
    // of this store. Nothing was written.
    ERR_CONTAINER_GONE = 27950,
    // A change refused because a container folder of the store holds this store's container as
    // it was before changes this run made there: a copy of the drive from an earlier time (a
    // backup, another copy of the stick) was put in its place. Nothing was written.
    ERR_CONTAINER_STALE = 27963,
    // A change whose outcome is not known: its record (and with it the new copies) may be on a
    // drive that went away, or failed, before the record could be taken back. The start that
    // finds the record with the drive in place settles the change, forward or back.
    ERR_CHANGE_UNSETTLED = 27955,
    // A change refused because a container folder that is still the store's refused a write (its
    // drive reported an error there: a damaged folder, a failing drive). Nothing was written.
    ERR_CONTAINER_FAILED = 27958,
};

// The code of the most recent failure. Successful operations as a rule leave it alone.
extern uint32_t last_error;

// Keeps last_error across a cleanup: saves it when made and puts it back when it goes out of
// scope, whatever the cleanup set in between.
//     if (write(...) != 0) { KeepLastError keep; (void)file_delete(temp); return 1; }
class KeepLastError {
public:
    KeepLastError() : saved_(last_error) {}
    ~KeepLastError() { last_error = saved_; }
    KeepLastError(const KeepLastError&) = delete;
    KeepLastError& operator=(const KeepLastError&) = delete;

private:
    uint32_t saved_;
};

// Sets last_error to code and returns 1: `return fail(ERR_BAD_DATA);` in a failing operation.
inline int fail(uint32_t code) {
    last_error = code;
    return 1;
}
