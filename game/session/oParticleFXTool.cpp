/*
 * Shows one particle effect on a test object, lets its emitter be edited and adds new instances to
 * the particle script. Start replaces the effect and test object with fresh ones, places the
 * object in the world and starts the named emitter on it. Edit works on a copy of that emitter's
 * script fields, which reaches the emitter when ApplyEditedFields is called. The tool holds its
 * own use of both the effect and the test object and gives them back when it replaces them or is
 * destroyed.
 */
#include "game/session/oParticleFXTool.h"

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/script/zScriptBlock.h"
#include "engine/sky/zParticle.h"
#include "engine/ui/zConsole.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <cctype>
#include <memory>
#include <string>
#include <utility>

oCParticleFXTool::oCParticleFXTool(zCWorld* world) : world(world) {
    MakeFreshObjects(kTestVobName);
    if (world) world->InsertVob(testVob);
}

oCParticleFXTool::~oCParticleFXTool() {
    // The editor goes before the fields because it was opened on them; Edit keeps the same order.
    delete editor;
    delete editedFields;
    if (testVob) {
        if (testVob->GetHomeWorld()) testVob->GetHomeWorld()->DetachVob(testVob);
        testVob->Release();
    }
    if (effect) effect->Release();
}

// Releases the old effect itself but overwrites testVob as it is, so the caller must have released
// the old test object first.
void oCParticleFXTool::MakeFreshObjects(const char* vobName) {
    if (effect) effect->Release();
    effect = new zCParticleFX();
    testVob = new zCVob();
    if (vobName) testVob->SetObjectName(vobName);
    testVob->SetCollDetStat(false);
    testVob->SetCollDetDyn(false);
}

void oCParticleFXTool::SetInstanceName(const zSTRING& name) {
    instanceName = name;
    if (!effect) return;
    // An unknown name is still stored for the next Start, but the effect keeps its present
    // emitter.
    if (zTPFXEmitterDef* def = zCParticleFX::FindEmitterDef(zCParticleFX::NormalizeEmitterName(name)))
        effect->AssignEmitter(def, 0);
}

void oCParticleFXTool::Start() {
    if (!world) return;
    Delete();
    // Delete returns early for an object that is in no world, and otherwise leaves a fresh one
    // without a name. Either way the tool's use of it ends here, before the named object is made.
    if (testVob) testVob->Release();
    testVob = nullptr;
    MakeFreshObjects(kTestVobName);
    testVob->ShiftWorldPos(position);
    world->InsertVob(testVob);
    testVob->SetVisual(effect);
    effect->AssignEmitterByNameAndStart(zCParticleFX::NormalizeEmitterName(instanceName), 0);
    effect->SetKeepAliveWhenEmpty(true);
}

void oCParticleFXTool::Delete() {
    if (!testVob || !testVob->GetHomeWorld()) return;
    if (testVob->GetRefCtr() > 1) testVob->GetHomeWorld()->DetachVob(testVob);
    testVob->Release();
    testVob = nullptr;
    MakeFreshObjects(nullptr);
}

void oCParticleFXTool::Edit(void (*changed)(const zSTRING&)) {
    zCScriptParser* parser = zCParticleFX::GetParser();
    if (!testVob || !parser) return;
    delete editor;
    editor = nullptr;
    delete editedFields;
    editedFields = nullptr;
    zTPFXEmitterDef* def = effect ? effect->GetEmitter() : nullptr;
    editor = new zCConsole(0, 0, "");
    editor->AttachParser(parser);
    editor->SetPosition(0, 0);
    if (def) {
        // Without an emitter the fields stay null: the editor opens with no block, and
        // ApplyEditedFields does nothing.
        editedFields = new zCScriptBlock(zTPFXEmitterDef::kScriptSize);
        def->WriteScriptBlock(*editedFields);
    }
    editor->OpenInstanceEditor(zCParticleFX::NormalizeEmitterName(instanceName), editedFields);
    editor->SetChangedCallback(changed);
}

void oCParticleFXTool::ApplyEditedFields() {
    zTPFXEmitterDef* def = effect ? effect->GetEmitter() : nullptr;
    if (!def || !editedFields) return;
    def->ReadScriptBlock(*editedFields);
    def->ConvertScriptFields();
}

bool oCParticleFXTool::AppendToScriptFile(const zSTRING& path, const zSTRING& text) {
    zSTRING whole;
    {
        // The enclosing block destroys this file object before the replacement is created.
        std::unique_ptr<zFILE> old(zNewFileObject(path));
        if (old->IsPresent()) {
            if (old->Open(false) != 0) return false;
            const int size = old->GetFileSize();
            // An empty file counts as read and leaves the text empty; a short read counts as
            // failed.
            bool read = size >= 0;
            if (size > 0) {
                std::string bytes(static_cast<size_t>(size), '\0');
                read = old->Read(bytes.data(), size) == size;
                if (read) whole = zSTRING(std::move(bytes));
            }
            old->Close();
            // Going on after a failed read would replace the old script with the new text alone.
            if (!read) return false;
        }
    }
    whole += text;
    zFILE* file = zCreateFileBeside(path);
    if (!file) return false;
    // By length: a text write would stop at a zero byte in the old script.
    const bool complete = file->Write(whole.data(), static_cast<int>(whole.size())) == static_cast<int>(whole.size());
    return zReplaceWithFile(file, path, complete);
}

bool oCParticleFXTool::IsInstanceIdentifier(const zSTRING& name) {
    const std::string text = name.ToChar();
    if (text.empty() || static_cast<int>(text.size()) > kMaxInstanceName) return false;
    // The cast is needed because isalpha and isalnum are undefined for negative char values. A
    // digit is refused in first place: "_fire1" passes, "1fire" does not.
    if (!std::isalpha(static_cast<unsigned char>(text[0])) && text[0] != '_') return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

bool oCParticleFXTool::CreateInstance(const zSTRING& name) {
    // The name goes into a script file: only a plain identifier is taken.
    if (!IsInstanceIdentifier(name)) {
        zERR_WARNING("G: PFX: \"" + name + "\" is no instance name; nothing is written");
        return false;
    }
    const zSTRING upper = name.Upper();
    const zSTRING path = (zoptions ? zoptions->GetDirectoryText(DIR_SCRIPTS) : zSTRING()) + kInstanceFile;
    // The leading line break keeps the instance off the last line of a script that does not end in
    // one. The name "fire" adds an empty "INSTANCE FIRE(C_PARTICLEFX)".
    const bool written = AppendToScriptFile(path, "\nINSTANCE " + upper + "(C_PARTICLEFX)\n{\n};\n");
    if (!written) zERR_WARNING("G: PFX: " + path + " could not be written");
    // The new instance is there at once.
    zCParticleFX::ParseEmitterScript();
    // Tells of the write alone; the script is read again even when that failed.
    return written;
}
