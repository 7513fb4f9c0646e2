/*
 * Spreads the calls of one spell effect over a group of plain effects and then runs the inherited
 * behaviour for itself. SetTargetList has to come first, because it builds the group and takes
 * references on the targets. The group stays in the list until Cast lets it fly on alone or Stop
 * ends it; after either, calls reach just this effect.
 */
#include "game/magic/oVisFX_MultiTarget.h"

#include "engine/script/zParser.h"

#include <string>

zCLASS_DEFINITION(oCVisFX_MultiTarget, oCVisualFX, 0, 0)

oCVisFX_MultiTarget::oCVisFX_MultiTarget() { SetDontWriteIntoArchive(true); }

oCVisFX_MultiTarget::~oCVisFX_MultiTarget() {
    ReleaseTargetList();
    ReleaseSubEffects(true);
}

// A multi-target effect never goes into an archive.
void oCVisFX_MultiTarget::WriteToArchive(zCArchiver&) {}
void oCVisFX_MultiTarget::ReadFromArchive(zCArchiver&) {}

void oCVisFX_MultiTarget::ReleaseSubEffects(bool stop) {
    // The member list is emptied before the first Stop, so anything that looks at it meanwhile
    // finds no half-released entries.
    std::vector<oCVisualFX*> list;
    list.swap(multiSubEffects);
    for (oCVisualFX* fx : list) {
        if (stop) fx->Stop(1);
        fx->Release();
    }
}

void oCVisFX_MultiTarget::SetTargetList(const std::vector<zCVob*>& list) {
    // An unchanged list leaves the running sub-effects alone instead of restarting them.
    if (list == targetList) return;
    ReleaseTargetList();
    for (zCVob* vob : list) {
        // This effect takes no reference on itself, as that would keep it alive.
        if (vob && vob != this) vob->AddReference();
        targetList.push_back(vob);
    }
    ReleaseSubEffects(true);
    if (list.empty()) {
        oCVisualFX::Init(nullptr, nullptr, nullptr);
        return;
    }
    if (list.size() == 1) {
        oCVisualFX::Init(list[0], nullptr, nullptr);
        return;
    }
    zSTRING subName = instanceName + "_SUB";
    const zSTRING leveled = subName + "_L" + zSTRING(level);
    if (GetParser() && GetParser()->FindSymbolIndex(leveled) >= 0) subName = leveled;
    // Entry 0 is the common origin, so a list of four gives three sub-effects.
    for (size_t i = 1; i < list.size(); ++i) {
        auto* fx = new oCVisualFX();
        fx->SetByScript(subName);
        // The setters reach just the sub-effects that exist at that moment, so values given
        // earlier are copied here.
        fx->SetDamage(damage);
        fx->SetDamageType(damageType);
        fx->SetSpellID(spellId);
        fx->Init(list[0], list[i], nullptr);
        // The level follows Init, because Init puts a fresh effect back to level 0.
        if (level != 0) fx->SetLevel(level);
        multiSubEffects.push_back(fx);
    }
    // The plain part sees the list it already holds and changes nothing.
    oCVisualFX::SetTargetList(list);
}

void oCVisFX_MultiTarget::OpenFX() {
    for (oCVisualFX* fx : multiSubEffects) fx->OpenFX();
    oCVisualFX::OpenFX();
}

void oCVisFX_MultiTarget::InvestNext() {
    for (oCVisualFX* fx : multiSubEffects) fx->InvestNext();
    oCVisualFX::InvestNext();
}

void oCVisFX_MultiTarget::SetLevel(int n) {
    for (oCVisualFX* fx : multiSubEffects) fx->SetLevel(n);
    oCVisualFX::SetLevel(n);
}

void oCVisFX_MultiTarget::SetDamage(float value) {
    for (oCVisualFX* fx : multiSubEffects) fx->SetDamage(value);
    oCVisualFX::SetDamage(value);
}

void oCVisFX_MultiTarget::SetDamageType(int type) {
    for (oCVisualFX* fx : multiSubEffects) fx->SetDamageType(type);
    oCVisualFX::SetDamageType(type);
}

void oCVisFX_MultiTarget::Cast(int) {
    // Cast sub-effects fly on by themselves; the world keeps them.
    std::vector<oCVisualFX*> list;
    // Emptying the list first means a later Stop or SetLevel no longer touches effects already in
    // flight.
    list.swap(multiSubEffects);
    for (oCVisualFX* fx : list) {
        fx->Cast(1);
        fx->Release();
    }
    oCVisualFX::Cast(1);
}

void oCVisFX_MultiTarget::Stop(int) {
    ReleaseSubEffects(true);
    oCVisualFX::Stop(1);
}

int oCVisFX_MultiTarget::IsFinished() {
    // One sub-effect still running keeps the whole effect unfinished.
    for (oCVisualFX* fx : multiSubEffects)
        if (!fx->IsFinished()) return 0;
    return oCVisualFX::IsFinished();
}

void oCVisFX_MultiTarget::SetByScript(const zSTRING& name) { oCVisualFX::SetByScript(name.Upper()); }

void oCVisFX_MultiTarget::ResetFX() {
    for (oCVisualFX* fx : multiSubEffects) fx->ResetFX();
    oCVisualFX::ResetFX();
}
