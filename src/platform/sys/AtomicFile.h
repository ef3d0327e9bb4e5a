// Whole-file reads and crash-safe writes. A write goes to a temporary file in
// the same directory, is fsynced and renamed over the target, so readers see
// either the old or the new content, never a half-written file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace sys {

// Writes `data` to `path` atomically (temp + fsync + rename + fsync of the
// directory). Returns an empty error code on success; on failure the target
// is untouched and the temporary file removed.
std::error_code WriteFileAtomically(const std::string& path, const std::string& data, int mode = 0600);

// As WriteFileAtomically, but nothing is synced: readers still see the old or
// the new content whole, yet a crash may lose the file. Only for working
// copies that whoever needs them makes again.
std::error_code WriteWorkingFile(const std::string& path, const std::string& data, int mode = 0600);

// As WriteWorkingFile for content too large to hold in memory: `fill` hands
// it piece by piece to the sink it is given (which returns false once a
// write failed) and returns false when its own source failed; then no file
// is made and the error is EIO (or the write's error).
using ChunkSink = std::function<bool(std::string_view)>;
std::error_code WriteWorkingFileFrom(const std::string& path, const std::function<bool(const ChunkSink&)>& fill,
                                     int mode = 0600);

// As WriteFileAtomically without the directory sync: the content is on disk
// before the name, and the caller syncs the directory (SyncDirectory) once
// for every rename made in it before the name must survive a crash.
std::error_code WriteFileBeforeDirectorySync(const std::string& path, const std::string& data, int mode = 0600);

// fsyncs directory `dir`, so a rename inside it survives a crash. Empty
// error code on success.
std::error_code SyncDirectory(const std::string& dir);

// Reads a whole file. Empty error code on success.
std::error_code ReadWholeFile(const std::string& path, std::string& out);

}  // namespace sys
