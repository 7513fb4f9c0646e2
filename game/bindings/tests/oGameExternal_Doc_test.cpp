// The document script functions on the session's document manager.
#include "engine/script/zParser.h"
#include "engine/ui/tests/zView_testsupport.h"
#include "game/bindings/tests/oGameExternal_testsupport.h"
#include "game/items/oDialogueManager.h"
#include "game/items/oDoc.h"
#include "game/items/oDocumentManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Drives the document functions from compiled script and reads the outcome back through script
// globals and the session's document manager. One test runs three script functions in a fixed
// order: LETTER creates documents by handle, OLD opens one the older way without a handle, and
// PRINTS writes on the document OLD left open. LETTER then runs again during a conversation, when
// no document may be created. The state carries over from step to step, so the calls can't be
// reordered.
class DocumentFunctionTest : public bindingstest::GameTest {};

}  // namespace

TEST_F(DocumentFunctionTest, TheScriptBuildsDocumentsWithEveryArgumentInPlace) {
    zCScriptParser& p = Parser();
    // The functions have to be registered before the compile, because the script text calls them
    // by name.
    oCGame::RegisterScriptFunctions(p);
    // The text includes calls that have nothing to act on: prints before a document exists, page 7
    // of a two-page document, a level for a document that is no map, and showing document 5. The
    // script must still run to its end.
    ASSERT_EQ(p.CompileSourceText("DOC.D",
                                  "VAR INT FIRST; VAR INT SECOND; VAR INT MAP;\n"
                                  "FUNC VOID LETTER() {\n"
                                  "  Doc_Print(\"nowhere\"); Doc_Font(\"FONT_DEFAULT.TGA\");\n"
                                  "  Doc_MapCoordinates(\"X\", 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0);\n"
                                  "  FIRST = Doc_Create(); SECOND = Doc_Create();\n"
                                  "  Doc_SetPages(SECOND, 2);\n"
                                  "  Doc_SetPage(SECOND, -1, \"\", 1);\n"
                                  "  Doc_SetFont(SECOND, -1, \"FONT_DEFAULT.TGA\");\n"
                                  "  Doc_SetMargins(SECOND, 1, 10, 20, 30, 40, 1);\n"
                                  "  Doc_PrintLine(SECOND, 0, \"one\"); Doc_PrintLines(SECOND, 7, \"none\");\n"
                                  "  Doc_SetLevel(SECOND, \"ignored.vlk\");\n"
                                  "  MAP = Doc_CreateMap();\n"
                                  "  Doc_SetLevel(MAP, \"demolevel.vlk\");\n"
                                  "  Doc_SetLevelCoords(MAP, -100, 200, 300, -400);\n"
                                  "  Doc_Show(5);\n"
                                  "};\n"
                                  "FUNC VOID OLD() {\n"
                                  "  Doc_Open(\"LETTER.TGA\"); Doc_Print(\"text\");\n"
                                  "  Doc_MapCoordinates(\"demolevel.vlk\", 0.0, 0.0, 0.0, 0.0, 10.0, 10.0, 5.0, 5.0);\n"
                                  "};\n"
                                  "FUNC VOID PRINTS() { Doc_Print(\"one\"); Doc_Print(\"two\"); };\n"),
              0)
        << zScriptLastError();
    ASSERT_GE(p.LinkCode(), 0);
    p.CallScriptFunctionByName("LETTER");
    EXPECT_EQ(p.GetDataStack().GetCount(), 0);  // every argument taken
    // The start value -2 is neither a handle nor the -1 of a refused creation, so a global that
    // was never read can't pass the checks below.
    int first = -2, second = -2, map = -2;
    p.FindSymbol("FIRST")->GetIntValue(first);
    p.FindSymbol("SECOND")->GetIntValue(second);
    p.FindSymbol("MAP")->GetIntValue(map);
    // Three creations give handle 0 three times and the manager ends with one document, so a new
    // document takes the place of the one before it.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(map, 0);
    oCDocumentManager* docs = game->GetDocumentManager();
    ASSERT_EQ(docs->GetNumDocuments(), 1);
    // The cast succeeds for a map view, which shows that the survivor is the last document created
    // and not one of the two plain ones.
    auto* mapView = zDYNAMIC_CAST<oCViewDocumentMap>(docs->GetDocument(0));
    ASSERT_NE(mapView, nullptr);
    EXPECT_EQ(mapView->GetLevelName(), "DEMOLEVEL.VLK");
    EXPECT_FALSE(docs->IsShowing());  // document 5 does not exist
    EXPECT_EQ(docs->GetCurrentDoc(), nullptr);

    zCView::InitScreenView(800, 600, 32, nullptr);  // room for lines on the document
    p.CallScriptFunctionByName("OLD");
    EXPECT_EQ(p.GetDataStack().GetCount(), 0);
    ASSERT_NE(docs->GetCurrentDoc(), nullptr);
    // The older call drops the file extension, while Doc_SetLevel above kept it: DEMOLEVEL here,
    // DEMOLEVEL.VLK there.
    EXPECT_EQ(docs->GetCurrentDoc()->GetLevelName(), "DEMOLEVEL");
    // A print ends with a line feed of its own: an empty line follows it.
    const std::unique_ptr<zCTextFont> font = viewtest::SmallFont();
    // The test keeps ownership of the font, so the document has to be deleted before the font goes
    // out of scope.
    docs->GetCurrentDoc()->SelectFont(font.get());
    docs->GetCurrentDoc()->Resize(8191, 8191);  // the test's picture has no size
    p.CallScriptFunctionByName("PRINTS");
    std::vector<std::string> lines;
    // The list runs from the newest line to the oldest; inserting at the front restores the order
    // of printing.
    for (const zCViewText* line : docs->GetCurrentDoc()->GetTextLines())
        lines.insert(lines.begin(), std::string(line->text));
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "", "two", ""}));
    zCView::InitScreenView(1, 1, 32, nullptr);
    delete docs->GetCurrentDoc();

    // A conversation running: no document.
    game->GetDialogueManager()->SetFinished(false);
    p.CallScriptFunctionByName("LETTER");
    p.FindSymbol("SECOND")->GetIntValue(second);
    // SECOND still held 0 from the first run, so -1 proves that this creation was refused.
    EXPECT_EQ(second, -1);
    EXPECT_EQ(docs->GetNumDocuments(), 0);
    game->GetDialogueManager()->SetFinished(true);

    // A name passes when a real implementation is registered for it in place of a placeholder.
    for (const char* name : {"Doc_Create", "Doc_CreateMap", "Doc_SetPages", "Doc_SetPage", "Doc_SetFont",
                             "Doc_SetLevel", "Doc_SetLevelCoords", "Doc_SetMargins", "Doc_PrintLine", "Doc_PrintLines",
                             "Doc_Show", "Doc_Open", "Doc_Font", "Doc_Print", "Doc_MapCoordinates", "Npc_HasItems"})
        EXPECT_FALSE(IsPlaceholderScriptFunction(name)) << name;
}
