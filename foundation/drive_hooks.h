// Test hooks of the drive beyond file_helpers.h: a small drive that refuses writes as a full one
// does.
#pragma once

// Test hook: while a small drive of file_drive_below is set and this is on, a write to a file
// below its folder that would take the files there past the drive's size fails with ENOSPC, as
// on a drive with no byte left. Off by default; file_drive_below turns it off again.
void file_drive_writes_fail(bool on);
