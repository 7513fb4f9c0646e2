// Dialog views: a print view that can be activated and takes keys through
// the input-handler chain; the choice list shows numbered answers, moves a
// highlight with the up and down keys, the mouse wheel or the number keys,
// and is confirmed with the action key, Return or the mouse. The dialogue
// manager then reads the selected index.
#pragma once

#include "engine/ui/zInput.h"
#include "engine/ui/zViewPrint.h"

class zCViewDialog : public zCViewPrint, public zCInputCallback {
    zCLASS_DECLARATION(zCViewDialog) public : zCViewDialog();
    ~zCViewDialog() override;

    virtual int IsActive() { return active; }
    virtual void SetActive(int on) { active = on; }
    virtual int IsFinished() { return finished; }
    virtual void Activate() { finished = 0; }
    virtual void Deactivate() { finished = 1; }

protected:
    int finished = 0;
    int active = 1;
};

class zCViewDialogChoice : public zCViewDialog {
    zCLASS_DECLARATION(zCViewDialogChoice) public : zCViewDialogChoice() = default;
    ~zCViewDialogChoice() override;

    // The text, numbered "0. ", "1. " ... when asked; selects the first answer.
    void AddChoice(const zSTRING& text, int numbered = 1);
    void ClearChoices();
    int GetSelectedIndex() const { return selected; }
    int GetNumChoices() const { return count; }
    int GetFirstVisible() const { return firstVisible; }
    void SetColorSelected(const zRGBA& c) { colorSelected = c; }
    void SetColorGrayed(const zRGBA& c) { colorGrayed = c; }

    void Activate() override;
    void Deactivate() override;
    void DrawLines() override;
    int HandleInput(int key) override;
    void UpdateSelection();

protected:
    zRGBA colorSelected{255, 255, 255, 255};
    zRGBA colorGrayed{159, 159, 159, 255};
    int selected = -1;
    int count = 0;
    int firstVisible = 0;
};
