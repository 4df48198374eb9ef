// The update check's steps that need no window: the version reply, the comparison of
// versions, and an update archive checked, unpacked and installed.
//
// The version reply is one line of fields joined by ":::": the latest version, the address
// of its archive (https:// only) and a message for the user; missing fields are empty.
#pragma once

#include <string>

class TLocationOwner;

struct TVersionReply {
    std::string Version, ArchiveUrl, Message;
};
TVersionReply ParseVersionReply(const std::string& reply);

// Whether Latest is greater than Current as byte strings ("1.4" > "1.35", "1.100" < "1.2").
bool IsNewerVersion(const std::string& latest, const std::string& current);

// Why Archive cannot be an update (empty when it can): not a zip archive, damaged, empty,
// or a member whose name or kind could write outside the folder it is unpacked into.
std::string CheckUpdateArchive(const std::string& archive);

// Empties InstallDir and unpacks Archive into it with the zip component; why it failed, or
// empty.
std::string ExtractUpdate(TLocationOwner& owner, const std::string& archive, const std::string& installDir);

// Puts every file of InstallDir into AppDir at the same relative path, each one whole
// under a temporary name beside its target and then renamed over it (programs and scripts
// executable); why it failed, or empty.
std::string InstallUpdate(const std::string& installDir, const std::string& appDir);
