// Library locations (pbN://LIBRARY/ENTRY) over an in-memory provider: listing, reading,
// importing, regenerating and deleting entries, the interface's string forms, the library
// list and the temporary library.
#include "locations/OrcaMgr.h"
#include "locations/PBLFileParts.h"

#include "LocationTestSupport.h"
#include "OrcaTestProvider.h"

#include "common/Streams.h"

#include <gtest/gtest.h>

namespace {

using qntest::TMemEntry;

// Reads in 4096-byte chunks until Read returns 0.
std::string ReadAll(TStream& s) {
    std::string out;
    char buf[4096];
    for (size_t n; (n = s.Read(buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
}

// Lib and Other are empty files on disk and also the keys of the in-memory libraries, so the file
// and the provider's library share a path.
class TLibraryTest : public ::testing::Test {
protected:
    qntest::TTempDir Dir{"pbl"};
    TSimpleLocationOwner Owner{Dir.Path()};
    qntest::TMemLibraries Libs;
    std::string Lib = Dir / "app/main.pbl";
    std::string Other = Dir / "app/other.pbl";

    void SetUp() override {
        std::filesystem::create_directories(Dir / "app");
        qntest::WriteFile(Lib, "");
        qntest::WriteFile(Other, "");
        // The listing test below expects an order other than the one written here.
        Libs.Libraries[Lib] = {{"w_main", pbWindow, "The main window", "forward\r\nend forward\r\n", 1700000000},
                               {"d_list", pbDataWindow, "", "release 10;\r\n", 1700000100},
                               {"app", pbApplication, "", "global type app\r\n", 1700000200},
                               {"u_größe", pbUserObject, "", "type u_größe\r\n", 1700000300},
                               {"f_sum", pbFunction, "", "return 1\r\n", 1700000400}};
        Libs.Libraries[Other] = {{"w_other", pbWindow, "", "x\r\n", 1}};
        // The provider is installed last, after the libraries it will read are filled.
        Owner.OrcaMgr().SetProvider(std::make_unique<qntest::TMemOrcaProvider>(Libs));
    }
    // Version 10 by default, which uses the UTF-16 form.
    std::unique_ptr<TURLParts> Entry(const std::string& name, int version = 10) {
        return CreateParts(&Owner, "pb" + std::to_string(version) + "://" + Lib + "/" + name);
    }
};

TEST(LibraryNames, EntryNamesTypesAndTheInterfaceForms) {
    struct TCase {
        const char* Name;
        const char* Entry;
        int Type;
    };
    // The type comes only from a known lower-case extension; "w_main.SRW" and "readme.txt" give -1
    // yet still lose the extension, and "w.b.srd" yields the entry "w" with the type of ".srd".
    const TCase cases[] = {{"w_main.srw", "w_main", pbWindow}, {"app.sra", "app", pbApplication},
                           {"x.sys", "x", pbSystem},          {"w_main.SRW", "w_main", -1},
                           {"readme.txt", "readme", -1},      {"w.b.srd", "w", pbDataWindow}};
    for (const auto& c : cases) {
        int type = -1;
        EXPECT_EQ(SplitPBEntryName(c.Name, type), c.Entry) << c.Name;
        EXPECT_EQ(type, c.Type) << c.Name;
    }
    for (int v : {7, 10}) {
        const std::string text = "w_größe €";
        const std::string form = EncodePBText(text, v);
        // "w_größe €" has nine characters: 18 bytes as UTF-16, 9 bytes as Latin-1, where the euro
        // sign has no code and reads back as '?'.
        EXPECT_EQ(form.size(), v > 9 ? 18u : 9u) << v;
        EXPECT_EQ(DecodePBText(form, v), v > 9 ? text : "w_größe ?") << v;
    }
    // A character beyond 16 bits needs two UTF-16 units and still survives the round trip.
    EXPECT_EQ(DecodePBText(EncodePBText("\xF0\x9F\x98\x80", 10), 10), "\xF0\x9F\x98\x80");  // a surrogate pair
}

TEST_F(TLibraryTest, EntriesListAsFilesInTheLibrarysOrderAndReadAsExportText) {
    auto folder = CreateParts(&Owner, "pb10://" + Lib + "/*");
    folder->ListContents();
    const TQNStringList& names = folder->Names();
    std::vector<std::string> listed;
    for (int i = 0; i < names.Count(); ++i) listed.push_back(names[i]);
    EXPECT_EQ(listed, (std::vector<std::string>{"app.sra", "d_list.srd", "f_sum.srf", "w_main.srw", "u_größe.sru"}));
    EXPECT_EQ(Libs.Version, 10);

    const std::string expected = "$PBExportHeader$w_main.srw\r\n$PBExportComments$The main window\r\nforward\r\nend forward\r\n";
    // The fourth name is w_main.srw; its size is that of the export text with its two header
    // lines, not that of the stored source.
    auto info = TFileInfoRec::FromHex(folder->Infos()[3]);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Size, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(info->UnixSeconds(), 1700000000);
    EXPECT_EQ(folder->Stats().Values("FileCount"), "5");

    auto entry = Entry("w_main.srw");
    auto in = entry->OpenReadStream();
    ASSERT_TRUE(in);
    // The file written by GetLocalFileName holds the same cut export text as the stream.
    EXPECT_EQ(ReadAll(*in), expected);  // cut at the export's end, the junk after it left out
    EXPECT_EQ(qntest::ReadFile(entry->GetLocalFileName()), expected);
    EXPECT_FALSE(Entry("w_none.srw")->OpenReadStream());

    // A library that is not there lists nothing, and says so in its count.
    auto missing = CreateParts(&Owner, "pb10://" + Dir / "app/none.pbl" + "/*");
    missing->ListContents();
    EXPECT_EQ(missing->Names().Count(), 0);
    // A count of "-1" tells a missing library apart from an empty one, which would give "0".
    EXPECT_EQ(missing->Stats().Values("FileCount"), "-1");
    // Another version closes the session of the first.
    CreateParts(&Owner, "pb7://" + Lib + "/*")->ListContents();
    // The two listings and the reads of version 10 took one session between them; the version-7
    // listing opened the second.
    EXPECT_EQ(Libs.SessionsOpened, 2);
    EXPECT_EQ(Libs.Version, 7);
}

TEST_F(TLibraryTest, ImportsTakeTheCommentsLineAndTheApplicationsLibraryList) {
    // The key "$<library>(app)" of the [Application] section gives the library list, and the part
    // in parentheses the application name.
    qntest::WriteFile(Dir / "app/pb.ini", "[Application]\n$" + Lib + "(app)=" + Lib + ";" + Other + "\n");
    Owner.OrcaMgr().PBIniFile = Dir / "app/pb.ini";
    TMemoryStream text("$PBExportHeader$w_new.srw\r\n$PBExportComments$Made by a test\r\nline 1\r\nline 2\r\n");
    auto entry = Entry("w_new.srw");
    ASSERT_TRUE(entry->WriteFromStream(text, TFileInfoRec()));
    const TMemEntry* made = nullptr;
    for (const auto& e : Libs.Libraries[Lib])
        if (e.Name == "w_new") made = &e;
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Type, pbWindow);
    // Both header lines are removed from the source, and the comments come from the
    // $PBExportComments$ line.
    EXPECT_EQ(made->Comments, "Made by a test");
    EXPECT_EQ(made->Source, "line 1\r\nline 2\r\n");
    EXPECT_EQ(Libs.LibraryList, (std::vector<std::string>{Lib, Other}));
    EXPECT_EQ(Libs.CurrentAppl, Lib + "(app)");

    // A library without an application takes nothing.
    auto other = CreateParts(&Owner, "pb10://" + Other + "/w_x.srw");
    TMemoryStream more("$PBExportHeader$w_x.srw\r\nx\r\n");
    // Other has no application entry, so the import throws before anything is written, and Other
    // keeps its one entry.
    EXPECT_THROW(other->WriteFromStream(more, TFileInfoRec()), ELocationError);
    EXPECT_EQ(Libs.Libraries[Other].size(), 1u);
    EXPECT_TRUE(Owner.Logged("holds no application entry"));
}

TEST_F(TLibraryTest, AFailedImportPutsTheEntryBackFromTheTemporaryLibraryAndLogsTheCompileErrors) {
    const std::string temp = Dir / "temp.pbl";
    qntest::WriteFile(temp, "");
    Libs.Libraries[temp] = {};
    Owner.OrcaMgr().TempLibrary = temp;
    Libs.FailCompiles = true;
    TMemoryStream text("$PBExportHeader$w_main.srw\r\nnew source\r\n");
    // The provider overwrote w_main with "broken", yet the next check finds the old source, so the
    // failed import puts the entry back from the temporary library.
    EXPECT_THROW(Entry("w_main.srw")->WriteFromStream(text, TFileInfoRec()), ELocationError);
    EXPECT_EQ(Libs.Libraries[Lib][0].Source, "forward\r\nend forward\r\n");  // as it was
    EXPECT_TRUE(Owner.Logged("Compile error level:1;  Message #:C0015;  Message:Undefined variable: x;  Column:5;  Line:12"));
    EXPECT_TRUE(Owner.Logged("Error importing " + Lib + ":w_main"));
    EXPECT_TRUE(Owner.Logged("Orca Error: CompileEntryImport: " + Lib + ":w_main  Compile failed"));

    // Regenerating (setting the date) logs its compile errors too, and on success dates
    // the entry now.
    EXPECT_FALSE(Entry("w_main.srw")->SetDate(0));
    EXPECT_TRUE(Owner.Logged("Compile error level:2;  Message #:C0031;  Message:Syntax error"));
    Libs.FailCompiles = false;
    EXPECT_TRUE(Entry("d_list.srd")->SetDate(0));
    // Index 1 is d_list, which keeps its place because regeneration only updates the entry.
    EXPECT_EQ(Libs.Libraries[Lib][1].ModTime, Libs.Now);
}

TEST_F(TLibraryTest, DeletesAndTheOperationsEntriesDoNotHave) {
    EXPECT_TRUE(Entry("f_sum.srf")->Delete(false));
    EXPECT_EQ(Libs.Libraries[Lib].size(), 4u);
    EXPECT_FALSE(Entry("f_sum.srf")->Delete(false));
    auto e = Entry("w_main.srw");
    EXPECT_FALSE(e->FileExists());
    // Returns 0 for library entries and logs that the call is not supported.
    EXPECT_EQ(e->ForceContainerToExist(), 0);
    EXPECT_FALSE(e->SetAttrib(0));
    EXPECT_TRUE(Owner.Logged("FileExists is not supported for library entries"));
    EXPECT_TRUE(Owner.Logged("ForceContainerToExist is not supported for library entries"));

    // Copied to a folder, an entry becomes its export text under the library's name.
    auto root = CreateParts(&Owner, "pb10://" + Lib + "/*");
    auto dest = CreateParts(&Owner, Dir / "out/");
    const std::string to = e->MapLocation(*root, *dest, false, false);
    // The folder under the destination takes the library's file name.
    EXPECT_EQ(to, Dir / "out/main.pbl/w_main.srw");
    TCopyResult result;
    Owner.CopyLocation(e->GetLocation(), to, result, 1, TFileInfoRec());
    EXPECT_EQ(result.Files, 1);
    EXPECT_EQ(qntest::ReadFile(to).substr(0, 27), "$PBExportHeader$w_main.srw\r");
}

TEST_F(TLibraryTest, TheLibraryListComesFromATargetFileAndTheSettingsAreKept) {
    // A target file's liblist names the libraries relative to its own folder.
    qntest::WriteFile(Dir / "app/app.pbt", "Save Format v3.0(19990112)\r\nappname \"app\";\r\n"
                                           "liblist \"main.pbl;other.pbl\";\r\n");
    TOrcaMgr& mgr = Owner.OrcaMgr();
    mgr.TargetFile = Dir / "app/app.pbt";
    // Each liblist name is relative to the target file's folder and is resolved to a full path.
    EXPECT_EQ(mgr.LibraryList(10, Lib, "app"), (std::vector<std::string>{Lib, Other}));
    mgr.TargetFile.clear();
    // With no target file and no pb.ini, the list holds only the entry's own library, and the
    // owner is told.
    EXPECT_EQ(mgr.LibraryList(10, Lib, "app"), std::vector<std::string>{Lib});  // no pb.ini
    EXPECT_TRUE(std::any_of(Owner.Messages().begin(), Owner.Messages().end(), [](const TOwnerMessage& m) {
        return m.Text == "Could not find pb.ini for PowerBuilder 10.  Please see options.";
    }));

    TMemIniFile store;
    mgr.PBIniFile = "/opt/pb/pb.ini";
    mgr.PBVersion = 10;
    mgr.TempLibrary = Dir / "temp.pbl";
    mgr.AllLibRefresh = true;
    // The settings saved under a section name are read back by another owner under the same name.
    mgr.SaveSettings(store, "Quennick");
    TSimpleLocationOwner other(Dir.Path());
    other.OrcaMgr().LoadSettings(store, "Quennick");
    EXPECT_EQ(other.OrcaMgr().PBIniFile, "/opt/pb/pb.ini");
    EXPECT_EQ(other.OrcaMgr().PBVersion, 10);
    EXPECT_EQ(other.OrcaMgr().TempLibrary, Dir / "temp.pbl");
    EXPECT_TRUE(other.OrcaMgr().AllLibRefresh);
}

}  // namespace
