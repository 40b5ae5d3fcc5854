#pragma once
// File steps shared by every component: whole-file reads, replacement through a temporary file and
// rename (so a crash mid-write never leaves a torn file and readers see the old or the new text),
// and moving an unreadable file aside before anything overwrites it.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace quor::core {

// The system's error text in the form the commands show it: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// The running program's own file, as it was started: a hard link's own path, symbolic links
// followed to the file they name. What lies beside it (the gateway, the window's module) is
// found from its folder.
Result<std::filesystem::path> running_program();

// Read caps. Every whole-file read names the most it will take, so a file that grows without end
// (or a link to one) cannot fill the memory. The stores' JSON and JSONL files, day notes and
// imports: the user's own data, which grows over years.
inline constexpr std::size_t kStoreFileLimit = std::size_t{64} << 20;  // 64 MiB
// One-line flag files, pid notes and plists that the system writes itself.
inline constexpr std::size_t kSmallFileLimit = std::size_t{1} << 20;  // 1 MiB
// A file the model or a background task asks to read: the answer goes into a prompt or a result.
inline constexpr std::size_t kToolFileLimit = std::size_t{16} << 20;  // 16 MiB

// A file handed back whole as a command's answer (a day note): the answer is the file, so its cap
// is the most a caller can be handed, not what a store is expected to hold.
inline constexpr std::size_t kAnswerFileLimit = std::size_t{1} << 30;  // 1 GiB

// The error text of a read past its cap.
std::string too_large_text(std::size_t max_bytes);

// Reads `fd` to its end (at most `max_bytes`, more is an error) and closes it.
Result<std::string> read_fd(int fd, std::size_t max_bytes);

// The whole content of a regular file, at most `max_bytes`. What is not a regular file (a FIFO, a
// device) answers "not a regular file" without waiting on it; a directory answers EISDIR's text.
Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes);

// As read_whole_file, and the bytes must be UTF-8: others answer "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path, std::size_t max_bytes);

// Reads a regular file to its end in pieces, handing each to `consume` as it comes: for readers
// that keep only what they count or the last lines, so a file of any size is read in bounded
// memory and no cap is needed. Refuses what read_whole_file refuses, apart from the size.
Status read_in_pieces(const std::filesystem::path& path, const std::function<void(std::string_view)>& consume);

// As read_in_pieces, and the bytes must be UTF-8: a file that is not answers "stream did not
// contain valid UTF-8" (what was handed on before is then the caller's to drop). Every piece
// handed on ends on a character boundary.
Status read_text_in_pieces(const std::filesystem::path& path, const std::function<void(std::string_view)>& consume);

// What a last line without its line feed is: text that ends there (a log, a hand edit) or a
// record whose append was cut off (a JSON Lines file, where every record ends in a line feed).
enum class UnfinishedLine { Counts, Skipped };

// Reads a UTF-8 text file line by line in bounded memory (beyond the longest line): lines end at
// line feeds, a carriage return before one is dropped, and a last line without a line feed counts
// when it is not empty, unless `unfinished` skips it. Fails as read_text_in_pieces; lines handed
// on before a failure are the caller's to drop.
Status read_text_lines(const std::filesystem::path& path, const std::function<void(std::string_view)>& each_line,
                       UnfinishedLine unfinished = UnfinishedLine::Counts);

// Opens `path` for appending, creating it with `mode` when missing. Anything but a regular file is
// refused without waiting on it ("not a regular file"); a link in its place is not followed ("a
// link, not written through"). Answers the descriptor (open for reading
// too, see append_record); the caller closes it.
Result<int> open_for_append(const std::filesystem::path& path, mode_t mode);

// Appends `record` (which ends in a line break) to the file open on `fd` in one write. When the file
// does not end in a line break (a hand edit, a torn write), one goes first, so the record starts a
// line of its own instead of being glued to the last one. An append that fails (a full disk, a
// size limit) is cut back to the file's old length, so no torn record stays behind. The file's
// exclusive lock (flock) is taken for the append and its cut-back, so appends of other threads
// and processes never land in between; it stays held until the descriptor is closed.
Status append_record(int fd, std::string_view record);

// Writes `text` to a temporary file beside the file and renames it over it, flushed to disk first.
// A symbolic link at `path` is written through: the link's target is replaced, the link stays. An
// existing target that is not a regular file (a directory, a FIFO) is refused. A new file gets
// `mode` (less the umask); an existing one keeps its permission bits and, where the writer may
// give it, its owner.
Status replace_file(const std::filesystem::path& path, std::string_view text, mode_t mode = 0666);

// Removes temporary files that replace_file left when the process was killed mid-save: names of the
// form "<name>.tmp-<pid>-<n>" directly in `dir`, regular files, whose process is gone or that were
// last changed more than `min_age` ago (so a save in flight is never touched). Answers how many it
// removed. replace_file itself removes the leftovers of its own target after each save.
std::size_t remove_stale_temp_files(const std::filesystem::path& dir,
                                    std::chrono::seconds min_age = std::chrono::seconds(60));

// For quitting: waits until no replace_file or append_record of this process is under way, at
// most `limit`; answers whether none is.
bool wait_for_writes(std::chrono::milliseconds limit);

// Renames `path` to "<name>.unreadable-<UTC stamp>" beside it; answers the new path.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path);

}  // namespace quor::core
