// The search engine's result lists: records and comments carried along lines as attached
// objects, live location objects for the operations that need them, and lists grouped by
// folder.
#include "search/FindFiles.h"

#include "common/EngineContract.h"
#include "common/SysUtils.h"

#include <algorithm>

std::shared_ptr<TFPBasics> NewBasics(const std::string& location, const std::string& infoHex,
                                     const std::string& comment) {
    return std::make_shared<TFPBasics>(location, infoHex, comment);
}

// Lines stay; only their attached objects are released.
void FreeBasics(TQNStringList& list) {
    for (int i = 0; i < list.Count(); ++i) list.SetObject(i, nullptr);
}

// Attaches a TFPBasics to each source line from the info and comment at the same index; a missing
// entry, or null comments, gives an empty string.
void ListWithBasics(TQNStringList& source, const TQNStringList& infos, const TQNStringList* comments,
                    TQNStringList& dest) {
    // Setting objects in place avoids clearing dest, which here would empty the list being read.
    const bool inPlace = &dest == &source;
    if (!inPlace) dest.Clear();
    for (int i = 0; i < source.Count(); ++i) {
        const std::string info = i < infos.Count() ? infos[i] : std::string();
        const std::string comment = comments && i < comments->Count() ? (*comments)[i] : std::string();
        auto basics = NewBasics(source[i], info, comment);
        if (inPlace) source.SetObject(i, std::move(basics));
        else dest.Add(source[i], std::move(basics));
    }
}

// Uses store, or the engine's ResultStore when store is null; the FileInfo and Comment sections
// match the names by index, and the Comment section may be absent.
void ResultsToList(TFindFiles& engine, TQNStringList& list, TQNMemIniFile* store, const std::string& name) {
    list.Clear();
    TQNMemIniFile& from = store ? *store : engine.ResultStore;
    TQNStringList& names = from.GetSection(name);
    ListWithBasics(names, from.GetSection(name + "\"FileInfo"), from.FindSection(name + "\"Comment"), list);
}

void FindOneToList(TFindFiles& engine, const std::string& location, TQNStringList& list) {
    TFileInfoRec info;
    TQNMemIniFile found;
    engine.FindOne(location, &found, info);
    ResultsToList(engine, list, &found, "Results");
    // An empty search still lists the location itself, with empty info and comment, so the list
    // never comes back empty.
    if (list.Empty()) list.Add(location, NewBasics(location, {}, {}));
}

// Each line's object becomes a TPartsObject owning a TBackupFileParts set to that line, with the
// gauge stepped and messages processed after each line.
void AttachParts(TFindFiles& engine, TQNStringList& list, bool useBasics) {
    engine.ShowStatus("Gathering data for files.  Please wait...", llProgress, false);
    TGaugeRange range(engine.MainGauge(), list.Count());
    for (int i = 0; i < list.Count(); ++i) {
        auto object = std::make_shared<TPartsObject>();
        object->Parts = std::make_unique<TBackupFileParts>(&engine);
        // Only a TFPBasics object, and only with useBasics, passes its info and comment on; any
        // other object, or none, sets the location alone.
        const auto* basics = useBasics ? dynamic_cast<const TFPBasics*>(list.Objects(i).get()) : nullptr;
        if (basics) object->Parts->SetLocation(list[i], basics->Info, basics->Comment);
        else object->Parts->SetLocation(list[i]);
        list.SetObject(i, std::move(object));
        range.Step();
        engine.ProcessMessages();
    }
}

// Parts are turned back into a TFPBasics from their location and target info and comment when
// keepBasics is set, else into null; a line without parts keeps its object only with keepBasics.
void DetachParts(TQNStringList& list, bool keepBasics) {
    for (int i = 0; i < list.Count(); ++i) {
        const auto* object = dynamic_cast<const TPartsObject*>(list.Objects(i).get());
        if (!object || !object->Parts) {
            if (!keepBasics) list.SetObject(i, nullptr);
            continue;
        }
        TURLParts& target = *object->Parts->Target;
        list.SetObject(i, keepBasics ? NewBasics(object->Parts->GetLocation(), target.Info.ToHex(), target.Comment)
                                     : nullptr);
    }
}

void DistributeToFolders(TFindFiles& engine, const TQNStringList& locations, const TQNStringList& infos,
                         TQNMemIniFile& store, bool formatted, bool withFolders) {
    // Each put adds one line to the section and one to each of its FileInfo and Comment sections,
    // keeping the three aligned by index; with formatted, hex that decodes becomes FormatInfo
    // text, and other hex is stored as it is.
    auto put = [&](const std::string& section, const std::string& entry, const std::string& hex) {
        store.GetSection(section).Add(entry);
        std::string info = hex;
        if (formatted)
            if (auto rec = TFileInfoRec::FromHex(hex)) info = FormatInfo(*rec);
        store.GetSection(section + "\"FileInfo").Add(info);
        store.GetSection(section + "\"Comment").Add("");
    };
    for (int i = 0; i < locations.Count(); ++i) {
        const std::string& location = locations[i];
        const std::string hex = i < infos.Count() ? infos[i] : std::string();
        auto parts = CreateParts(&engine, location);
        if (!parts->Name.empty()) {
            put(parts->GetContainerPrefix(), parts->Name, hex);
            continue;
        }
        if (!withFolders) continue;
        // A folder: its own name, with a closing "/", in its parent's section.
        std::string path = location;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        // Example: "/a/b/" trims to "/a/b", cut is 2, and "b/" goes in section "/a/"; "/" has
        // nothing after its slash and is skipped, as is a path with no slash.
        const size_t cut = path.rfind('/');
        if (cut == std::string::npos || cut + 1 >= path.size()) continue;
        put(path.substr(0, cut + 1), path.substr(cut + 1) + "/", hex);
    }
}

// Lines sit under headers beginning with brackets[0]; with "[]", header "[/a/]" and line "x.txt"
// give "/a/x.txt", which is looked up in names for Position. A bad index or fewer than two
// brackets gives a default result.
TGroupedLocation LocationOfGroupedLine(const TQNStringList& lines, int index, std::string_view brackets,
                                       const TQNStringList& names) {
    TGroupedLocation out;
    if (index < 0 || index >= lines.Count() || brackets.size() < 2) return out;
    const char open = brackets[0], close = brackets[1];
    std::string header;
    for (int i = index; i >= 0; --i)
        if (!lines[i].empty() && lines[i][0] == open) {
            header = lines[i];
            break;
        }
    std::string joined = lines[index].starts_with(open) ? lines[index] : header + lines[index];
    std::erase_if(joined, [&](char c) { return c == open || c == close; });
    out.Location = joined;
    out.Position = names.IndexOf(joined);
    return out;
}

void SortResultSection(TQNMemIniFile& store, const std::string& section) {
    TQNStringList* names = store.FindSection(section);
    if (!names) return;
    std::vector<int> order(size_t(names->Count()));
    for (int i = 0; i < names->Count(); ++i) order[size_t(i)] = i;
    // Sorts an index permutation, stably so equal names keep their order, and applies it to each
    // companion of equal count so rows stay aligned; a companion of another count keeps its order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return CompareText((*names)[a], (*names)[b]) < 0; });
    for (const char* suffix : {"\"FileInfo", "\"Comment"}) {
        TQNStringList* companion = store.FindSection(section + suffix);
        if (companion && companion->Count() == names->Count()) companion->Select(order);
    }
    names->Select(order);
}

// Records that fail to decode or have zero Time are left alone; hours of 2 add 7200 seconds, and a
// record with fine time keeps its nanoseconds.
void AddHoursToRecords(TQNStringList& infos, int64_t hours) {
    for (int i = 0; i < infos.Count(); ++i) {
        std::optional<TFileInfoRec> info = TFileInfoRec::FromHex(infos[i]);
        if (!info || info->Time == 0) continue;
        const int64_t seconds = info->UnixSeconds() + hours * 3600;
        const uint32_t ns = info->Nanoseconds();
        info->Time = DosDateTimeFromUnix(seconds);
        if (info->HasFineTime()) info->SetFineTime(seconds, ns);
        infos.SetString(i, info->ToHex());
    }
}

// "/a/b.txt" gives "/a/", a line ending in "/" is kept, and one with no "/" gives an empty string,
// as npos plus one wraps to zero.
std::string FolderOfLine(const std::string& line) {
    return line.ends_with('/') ? line : line.substr(0, line.rfind('/') + 1);
}
