// Adding and removing members of a zip archive in place, at the cost of the members added
// rather than of the whole archive.
//
// The new members are written where the central directory stood, followed by the new
// central directory (the old entries and the new ones) and the end record. Before a byte
// of the archive is overwritten, its old central directory and end record are saved in a
// journal beside it (".<archive name>.journal", written whole, flushed, then renamed into
// place); the journal goes once the archive is flushed. An archive whose journal is still
// there was being written when the writer stopped: RecoverZipAppend puts the old directory
// back and cuts the archive to its old length, so every member it held before is readable
// again and the interrupted ones are gone. Writers and recovery hold an exclusive lock on
// the archive file.
//
// The journal names the archive file (device and inode): a journal found beside another
// file of that name (the archive was replaced meanwhile) is dropped, not applied.
//
// The archive is left to a full rewrite (ZipAppendMembers returns false, nothing changed)
// when it cannot be appended to safely: it is missing, it needs zip64 fields, it has bytes
// in front of its first member, two items have one name, or the journal's folder cannot be
// flushed; and when its dead space (bytes of replaced members, estimated from the
// directory) would pass a quarter of it, so that the rewrite reclaims them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TLocationOwner;

struct TZipAppendItem {
    std::string Member;      // the member's name (UTF-8)
    std::string SourcePath;  // the file whose bytes it gets
    int64_t MTime = 0;       // Unix time of the member's date
    uint32_t UnixMode = 0100644;
    uint32_t DosAttributes = 0x20;
};

// Appends Items to Archive (an existing zip file); a member of the same name is replaced.
// True once the archive is flushed with every item in it; false when the archive must be
// rewritten instead (left as it was). Raises EFileError on a read or write error, after
// the archive is put back as it was. Owner (may be null) is polled between blocks: a
// cancel puts the archive back and returns false.
bool ZipAppendMembers(const std::string& archive, const std::vector<TZipAppendItem>& items,
                      TLocationOwner* owner);

// Takes Members out of Archive's directory (their bytes stay as dead space until a
// rewrite reclaims them). True once flushed; false when the archive must be rewritten
// instead (left as it was), as for ZipAppendMembers.
bool ZipRemoveMembers(const std::string& archive, const std::vector<std::string>& members);
// Both in one update: Items added (replacing members of their names), Removed taken out.
bool ZipUpdateMembers(const std::string& archive, const std::vector<TZipAppendItem>& items,
                      const std::vector<std::string>& removed, TLocationOwner* owner);

// Finishes an interrupted append of Archive, if its journal says there was one; returns
// true when the archive was put back. Cheap when there is no journal.
bool RecoverZipAppend(const std::string& archive);

// The journal's path for Archive.
std::string ZipAppendJournal(const std::string& archive);

// For tests: called at each step of an append (1 journal written, 2 half of the first
// member's data written, 3 members written, 4 directory written, 5 archive flushed).
extern void (*ZipAppendStepHook)(int step);
