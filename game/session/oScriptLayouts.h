// The layouts of the game's script classes whose engine objects bind an
// instance straight into a block of their own: the size of each block as the
// script machine counts it (4 bytes per int, float or function element, 20 per
// string element) and the offsets the engine reads. The character block is
// oCNpc's (oNPC.h); the sound, music, particle, camera and menu blocks are
// the engine's (zSndMSS.h, zMusic.h, zMusic_DM.h, zParticle.h, zAICamera.h,
// zMenu.h, zMenuItem.h) and the guild values' (oAniCtrl_Human.h). Each
// binding checks its class against these sizes.
#pragma once

#include <cstdint>

namespace oScriptLayout {

// "C_ITEM": the item's data block.
constexpr uint32_t kItemSize = 504;
constexpr uint32_t kItemName = 4;
constexpr uint32_t kItemMainFlag = 52;
constexpr uint32_t kItemFlags = 56;
constexpr uint32_t kItemDamage = 76;  // 8 ints
constexpr uint32_t kItemConditionAttr = 148;  // 3 ints, then their 3 values
constexpr uint32_t kItemOnState = 208;  // 4 functions
constexpr uint32_t kItemVisual = 236;
constexpr uint32_t kItemSchemeName = 280;
constexpr uint32_t kItemDescription = 320;
constexpr uint32_t kItemText = 340;  // 6 strings
constexpr uint32_t kItemCount = 460;  // 6 ints
constexpr uint32_t kItemInvAnimate = 500;

// "C_INFO": a dialogue info (eight fields; the script names them freely).
constexpr uint32_t kInfoSize = 48;
constexpr uint32_t kInfoInformation = 16;
constexpr uint32_t kInfoChoiceText = 20;
constexpr uint32_t kInfoPermanent = 44;

// "C_ITEMREACT": an item-react module.
constexpr uint32_t kItemReactSize = 28;
constexpr uint32_t kItemReactReaction = 24;

// The focus-mode class (the script names it): nineteen fields, three groups
// of six (ranges and angles as floats, then a priority) after the long range.
constexpr uint32_t kFocusSize = 76;
constexpr uint32_t kFocusNpcPriority = 24;
constexpr uint32_t kFocusItemPriority = 48;
constexpr uint32_t kFocusMobPriority = 72;

// The spell-settings class (the script names it): twelve fields.
constexpr uint32_t kSpellSize = 48;

// The effect classes of the visual-effect scripts.
constexpr uint32_t kEffectSize = 616;  // "CFX_BASE"
constexpr uint32_t kEmitKeySize = 352;  // "C_PARTICLEFXEMITKEY"

// The fight-script class (the script names it): six moves.
constexpr uint32_t kFightMovesSize = 24;

}  // namespace oScriptLayout
