// A dialog that shows one item; it holds the item with a reference.
#pragma once

#include "engine/ui/zViewDialog.h"

class oCItem;

class oCViewDialogItem : public zCViewDialog {
    zCLASS_DECLARATION(oCViewDialogItem)
public:
    oCViewDialogItem() = default;
    ~oCViewDialogItem() override;

    oCItem* GetItem() const { return item; }

private:
    oCItem* item = nullptr;  // one reference
};
