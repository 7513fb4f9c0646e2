// The dialogue-info list's savegame entries on arbitrary bytes: the bytes
// are opened as an archive and a list built from a small script of infos
// reads its entries from it, is queried and written again. The seeds are
// lists written by the info tests (BIN_SAFE, as the session's game data).
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"
#include "game/session/oInfo.h"

#include <cstddef>
#include <cstdint>

namespace {

void IgnoreFatal() {}

const char* const kScript =
    "CLASS C_INFO { VAR INT NPC; VAR INT NR; VAR INT IMPORTANT; VAR FUNC CONDITION; VAR FUNC INFORMATION;\n"
    "  VAR STRING DESCRIPTION; VAR INT TRADE; VAR INT PERMANENT; };\n"
    "FUNC INT YES() { return 1; };\n"
    "INSTANCE D_A(C_INFO) { NR = 3; CONDITION = YES; DESCRIPTION = \"a\"; };\n"
    "INSTANCE D_B(C_INFO) { NR = 1; PERMANENT = 1; };\n"
    "INSTANCE D_C(C_INFO) { NR = 2; };\n";

zCScriptParser& Script() {
    static zCScriptParser* parser = [] {
        zerr.onFatal = &IgnoreFatal;
        zerr.SetFilterLevel(-1);
        auto* p = new zCScriptParser();
        p->CompileSourceText("INFOS.D", kScript);
        p->LinkCode();
        return p;
    }();
    return *parser;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zCScriptParser& parser = Script();
    if (size > (1u << 20)) return 0;
    zCBuffer buffer(static_cast<int>(size ? size : 1));
    if (size) buffer.WriteBytes(data, static_cast<int>(size));
    buffer.Rewind();
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
    if (!arc) return 0;
    oCInfoManager list(&parser);
    list.ReadFromArchive(*arc);
    arc->Close();
    arc->Release();
    if (list.GetCount() > oCInfoManager::kMaxSavedInfos) __builtin_trap();
    // Every listed info answers its queries; the list is written again.
    for (int i = 0; i < list.GetCount(); ++i) {
        oCInfo* info = list.GetAt(i);
        if (list.QueryToldState(info->GetInstanceIndex()) < 0) __builtin_trap();
        info->MenuText();
    }
    list.RebindScriptInstances();
    if (zCArchiver* out = zarcFactory.OpenWriteNewBuffer(zARC_MODE_BIN_SAFE, 1)) {
        list.WriteToArchive(*out);
        out->Close();
        out->Release();
    }
    return 0;
}
