/*
 * Matches an item handed to an NPC with a script-defined reaction and runs it. The manager's
 * constructor turns the script instances into modules once; FindModule binds SELF, OTHER and ITEM
 * and then picks the first module that fits. Run on that module stores the amount and calls its
 * script function, which sees the bindings as they stand at that moment, so the lookup has to come
 * just before it. The manager owns the modules, and a returned pointer lives no longer than it
 * does.
 */
#include "game/items/oItemReact.h"

#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"

#include <algorithm>

oCItemReactModule::oCItemReactModule() {
    block.SetInt(OFS_REACT_NPC, -1);
    block.SetInt(4, -1);
    block.SetInt(OFS_ITEM_INSTANCE, -1);
    // A script instance that leaves ITEM_INSTANCE at its -1 is matched by item flags instead.
    block.SetFunc(OFS_REACTION, -1);
}

bool oCItemReactModule::Matches(int receiverInstance, int itemInstance, uint32_t itemFlags) const {
    if (GetReactNpc() != receiverInstance) return false;
    const int instance = GetItemInstance();
    // An instance of 0 or more decides alone, even if the flags would fit. Otherwise module flags
    // 6 against item flags 4 leave 4, a match, while module flags 0 match nothing.
    if (instance >= 0) return instance == itemInstance;
    // The common bits as a signed number: a match on bit 31 alone counts as none.
    return static_cast<int32_t>(itemFlags & static_cast<uint32_t>(GetItemFlags())) > 0;
}

int oCItemReactModule::Run(zCScriptParser& parser, int amount) {
    block.SetInt(OFS_ITEM_AMOUNT, amount);
    // A null result counts as 0, the same as a function that returns 0.
    const int* result = parser.CallScriptFunction(GetReaction());
    return result ? *result : 0;
}

oCItemReactManager::oCItemReactManager(zCScriptParser* scriptParser) : parser(scriptParser) {
    if (!parser) return;
    const int classIndex = parser->FindSymbolIndex("C_ITEMREACT");
    if (classIndex < 0) return;
    // A script class of another size is reported; building goes on.
    if (const int size = parser->GetClassSize("C_ITEMREACT");
        size != static_cast<int>(oCItemReactModule::kScriptBlockSize))
        zERR_FAULT(zSTRING("U: ITEM: Class - size not compatible : C_ITEMREACT / CPP - size : ") +
                   zSTRING(static_cast<int>(oCItemReactModule::kScriptBlockSize)) +
                   " / Script - size : " + zSTRING(size));
    std::vector<std::unique_ptr<oCItemReactModule>> found;
    for (int index = parser->FindInstanceOfClass(classIndex, 1); index >= 0;
         index = parser->FindInstanceOfClass(classIndex, index + 1)) {
        // Each module lives on the heap, so its block keeps its address while the vector grows and
        // is reversed.
        auto module = std::make_unique<oCItemReactModule>();
        parser->InitInstanceObjectAt(index, module->GetScriptBlock());
        found.push_back(std::move(module));
    }
    // The instance declared last is asked first.
    std::reverse(found.begin(), found.end());
    modules = std::move(found);
}

oCItemReactManager::~oCItemReactManager() {
    modules.clear();
    parser = nullptr;
}

oCItemReactModule* oCItemReactManager::FindModule(oCNpc* giver, oCNpc* receiver, oCItem* item) {
    if (!parser || !receiver || !item) return nullptr;
    parser->BindInstance("SELF", receiver->GetScriptBlock());
    // A missing giver still rebinds OTHER, so no earlier character stays bound.
    parser->BindInstance("OTHER", giver ? giver->GetScriptBlock() : nullptr);
    parser->BindInstance("ITEM", item->GetScriptBlock());
    const int receiverInstance = receiver->QueryInstanceIndex();
    for (const auto& module : modules)
        if (module->Matches(receiverInstance, item->GetInstanceIndex(), item->GetFlags())) return module.get();
    return nullptr;
}
