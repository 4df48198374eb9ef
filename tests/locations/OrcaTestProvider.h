// A library-access provider over in-memory libraries, for the tests of library locations.
// It speaks the interface's string forms (UTF-16 above version 9, Latin-1 below) and checks
// that every string it is given is in its version's form, records the calls it gets, and
// can be told to fail imports and regenerations with compile errors.
#pragma once

#include "locations/OrcaMgr.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qntest {

// One entry of an in-memory library; sessions match an entry by Name and Type together, so two
// entries may share a name if their types differ, and the size they report is the byte count of
// Source.
struct TMemEntry {
    std::string Name;  // UTF-8
    int Type = 0;
    std::string Comments;
    std::string Source;
    int64_t ModTime = 0;
};

// State shared by the test and every session the provider opens; sessions hold it by reference, so
// a test that changes FailCompiles or Now after opening a session still steers that session.
struct TMemLibraries {
    std::map<std::string, std::vector<TMemEntry>> Libraries;  // by library path (UTF-8)
    // Only deletes, copies, imports and regenerations are recorded here, each before its lookup,
    // so failed calls are recorded too.
    std::vector<std::string> Calls;                            // "Import lib:entry", ...
    std::vector<std::string> LibraryList;                      // the last one set
    std::string CurrentAppl;
    bool FailCompiles = false;
    // The modification time an import stamps on the entry it writes and a successful regeneration
    // stamps on its entry.
    int64_t Now = 1800000000;
    int SessionsOpened = 0;
    int Version = 0;  // of the last session
};

class TMemOrcaSession : public IOrcaSession {
public:
    // The version fixes the string form that every In and Out call uses for the session's whole
    // life.
    TMemOrcaSession(TMemLibraries& libs, int version) : L(libs), V(version) {}

    // Replaces the whole list and stores it decoded to UTF-8, so tests compare it with plain
    // paths.
    int SetLibraryList(const std::vector<std::string>& libraries) override {
        L.LibraryList.clear();
        for (const auto& l : libraries) L.LibraryList.push_back(Out(l));
        return 0;
    }
    int SetCurrentAppl(const std::string& library, const std::string& application) override {
        L.CurrentAppl = Out(library) + "(" + Out(application) + ")";
        return 0;
    }
    // Appends to entries without clearing them, in the order of the library's vector, with sizes
    // in bytes of the UTF-8 source.
    int LibraryDirectory(const std::string& library, std::string& comments,
                         std::vector<TOrcaEntry>& entries) override {
        auto* lib = Lib(library);
        if (!lib) return Error("Library not found: " + Out(library));
        comments = In("a test library");
        for (const auto& e : *lib) entries.push_back({In(e.Name), In(e.Comments), e.ModTime, int64_t(e.Source.size()), e.Type});
        return 0;
    }
    int EntryExport(const std::string& library, const std::string& entry, int type, std::string& text) override {
        auto* e = Entry(library, entry, type);
        if (!e) return Error("Entry not found: " + Out(entry));
        // Puts a terminator after the text, two zero bytes in the UTF-16 form and one otherwise,
        // followed by junk, so a reader that stops at the terminator sees only the source.
        text = In(e->Source) + std::string(PBUsesUtf16(V) ? 2 : 1, '\0') + "junk after the end";
        return 0;
    }
    int EntryInformation(const std::string& library, const std::string& entry, int type, TOrcaEntry& info) override {
        auto* e = Entry(library, entry, type);
        if (!e) return Error("Entry not found: " + Out(entry));
        info = {In(e->Name), In(e->Comments), e->ModTime, int64_t(e->Source.size()), e->Type};
        return 0;
    }
    // Erases the first entry whose name and type match; a second delete of the same entry fails
    // with "Entry not found".
    int EntryDelete(const std::string& library, const std::string& entry, int type) override {
        L.Calls.push_back("Delete " + Out(library) + ":" + Out(entry));
        auto* lib = Lib(library);
        if (!lib) return Error("Library not found");
        for (auto it = lib->begin(); it != lib->end(); ++it)
            if (it->Name == Out(entry) && it->Type == type) {
                lib->erase(it);
                return 0;
            }
        return Error("Entry not found: " + Out(entry));
    }
    // The copy overwrites an entry of the same name and type in the destination, in its place, or
    // is appended; the source library is left unchanged.
    int EntryCopy(const std::string& from, const std::string& to, const std::string& entry, int type) override {
        L.Calls.push_back("Copy " + Out(from) + "->" + Out(to) + ":" + Out(entry));
        auto* e = Entry(from, entry, type);
        auto* dest = Lib(to);
        if (!e || !dest) return Error("Cannot copy " + Out(entry));
        TMemEntry copy = *e;
        Put(*dest, copy);
        return 0;
    }
    int CompileEntryImport(const std::string& library, const std::string& entry, int type,
                           const std::string& comments, const std::string& source,
                           const TOrcaCompileErrorEvent& onError) override {
        L.Calls.push_back("Import " + Out(library) + ":" + Out(entry));
        auto* lib = Lib(library);
        if (!lib) return Error("Library not found");
        // A failed compile leaves a broken entry behind, as the real one does.
        Put(*lib, {Out(entry), type, Out(comments), L.FailCompiles ? "broken" : Out(source), L.Now});
        if (L.FailCompiles) {
            onError({1, In("C0015"), In("Undefined variable: x"), 5, 12});
            return Error("Compile failed");
        }
        return 0;
    }
    // Only a successful regeneration changes the entry, and only its ModTime; a failure reports
    // one level-2 error and leaves the entry as it was.
    int CompileEntryRegenerate(const std::string& library, const std::string& entry, int type,
                               const TOrcaCompileErrorEvent& onError) override {
        L.Calls.push_back("Regenerate " + Out(library) + ":" + Out(entry));
        auto* e = Entry(library, entry, type);
        if (!e) return Error("Entry not found");
        if (L.FailCompiles) {
            onError({2, In("C0031"), In("Syntax error"), 1, 3});
            return Error("Regenerate failed");
        }
        e->ModTime = L.Now;
        return 0;
    }
    // Returns the text of the last failure; a later success does not clear it.
    std::string LastError() override { return In(FError); }

private:
    // Strings arrive in the version's form: a UTF-16 string has an even length.
    std::string Out(const std::string& s) {
        // A UTF-16 string of odd length is not a whole number of code units; the failure is
        // recorded without stopping the test, and the string is still decoded.
        if (PBUsesUtf16(V) && s.size() % 2) ADD_FAILURE() << "a string not in the UTF-16 form";
        return DecodePBText(s, V);
    }
    std::string In(const std::string& s) { return EncodePBText(s, V); }
    // Every method returns 0 on success and this -1 on failure.
    int Error(std::string text) {
        FError = std::move(text);
        return -1;
    }
    std::vector<TMemEntry>* Lib(const std::string& library) {
        auto it = L.Libraries.find(Out(library));
        return it == L.Libraries.end() ? nullptr : &it->second;
    }
    TMemEntry* Entry(const std::string& library, const std::string& entry, int type) {
        auto* lib = Lib(library);
        if (!lib) return nullptr;
        for (auto& e : *lib)
            if (e.Name == Out(entry) && e.Type == type) return &e;
        return nullptr;
    }
    // Replacing in place keeps an entry's position in the vector, so a re-imported entry is listed
    // where it was; new entries go to the end.
    static void Put(std::vector<TMemEntry>& lib, const TMemEntry& e) {
        for (auto& x : lib)
            if (x.Name == e.Name && x.Type == e.Type) {
                x = e;
                return;
            }
        lib.push_back(e);
    }
    TMemLibraries& L;
    int V;
    std::string FError;
};

class TMemOrcaProvider : public IOrcaProvider {
public:
    explicit TMemOrcaProvider(TMemLibraries& libs) : L(libs) {}
    // Counts and records every opening; the error text is never set, and every session shares the
    // same state.
    std::unique_ptr<IOrcaSession> OpenSession(int version, std::string&) override {
        ++L.SessionsOpened;
        L.Version = version;
        return std::make_unique<TMemOrcaSession>(L, version);
    }

private:
    TMemLibraries& L;
};

}  // namespace qntest
