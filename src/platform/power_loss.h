// The power-loss mode of the test builds' fault switch (POSIX): the platform
// layer keeps, for every file and directory a run changes, what its last
// sync made durable (a file's bytes, a directory's entries), and when the
// switch's counted call comes, undoes everything that was not, as a power
// cut may: then the process is killed, and the next start finds the tree a
// real cut could have left.
//
//   IXTROVE_FAULT=crash:K  the writes since each file's last sync are lost;
//   IXTROVE_FAULT=torn:K   each 512-byte sector written since is lost or
//                          kept (at random, seeded by K), and so is the
//                          file's new length;
//   IXTROVE_FAULT=keep:K   the writes are kept;
//   IXTROVE_FAULT=split:K  the writes are kept, and each directory changed
//                          since its last sync keeps its changes or loses
//                          them (at random), so that a rename between two
//                          folders may stay in one and be lost in the other.
// A directory whose changes are lost (every one but in the split form) has
// its creates, renames and removes since its last sync reverted: its
// entries become those it had then, the files they name with their durable
// bytes. A run that ends before its K-th call meets the cut when it exits
// (after its output is written out): what it said was done must have been
// made durable. The file IXTROVE_FAULT_REPORT names is made only when the
// cut comes at call K.
//
// The hooks below are called by the platform layer around each call that changes a file or
// a directory; they cost nothing unless the switch asks for a power cut,
// and are empty functions in builds without the switch and on Windows.
#ifndef IXTROVE_PLATFORM_POWER_LOSS_H_
#define IXTROVE_PLATFORM_POWER_LOSS_H_

namespace ixtrove {

#if defined(IXTROVE_FAULT_INJECTION) && !defined(_WIN32)
// Whether the switch asks for a power cut (the hooks do nothing otherwise).
bool power_loss_planned();
// A file's descriptor before a write, positioned write or resize.
void power_loss_file_changing(int fd);
// A file just made: nothing of it is durable yet.
void power_loss_file_created(int fd);
// After a file's data, or a directory's entries, were synced.
void power_loss_file_synced(int fd);
void power_loss_directory_synced(int fd);
// Before an entry of the directory `dir` is made, renamed or removed;
// `going` names an entry that is about to be removed, replaced or renamed
// away (null when none), whose durable bytes are kept first.
void power_loss_directory_changing(int dir, const char* going);
// After the directory `name` of `dir` was made: none of its entries is
// durable before it is synced.
void power_loss_directory_made(int dir, const char* name);
// The same for native paths (the entry's directory opened by path).
void power_loss_path_changing(const char* native_entry_path, bool going);
void power_loss_path_made(const char* native_directory_path);
// The run ends in a power cut now (then the process is killed).
[[noreturn]] void power_loss_cut(long call);
#else
inline bool power_loss_planned() { return false; }
inline void power_loss_file_changing(int) {}
inline void power_loss_file_created(int) {}
inline void power_loss_file_synced(int) {}
inline void power_loss_directory_synced(int) {}
inline void power_loss_directory_changing(int, const char*) {}
inline void power_loss_directory_made(int, const char*) {}
inline void power_loss_path_changing(const char*, bool) {}
inline void power_loss_path_made(const char*) {}
#endif

}  // namespace ixtrove

#endif  // IXTROVE_PLATFORM_POWER_LOSS_H_
