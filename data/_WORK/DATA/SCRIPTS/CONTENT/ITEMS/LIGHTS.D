// Torches: the engine swaps the one for the other when a torch is lit or
// put out, and makes an unlit one when a burning torch is dropped.

INSTANCE ITLSTORCH(C_ITEM) {
    name = "Torch";
    mainflag = ITEM_KAT_NONE;
    flags = ITEM_TORCH | ITEM_MULTI;
    material = MAT_WOOD;
    value = 1;
    visual = "TORCH.3DS";
    scemeName = "TORCH";
    description = name;
    text[5] = "Value:";
    count[5] = value;
};

INSTANCE ITLSTORCHBURNING(C_ITEM) {
    name = "Torch";
    mainflag = ITEM_KAT_NONE;
    flags = ITEM_TORCH;
    material = MAT_WOOD;
    value = 1;
    visual = "TORCH.3DS";
    scemeName = "TORCH";
    description = "Burning torch";
};

// What is left of a torch that went out in water.
INSTANCE ITLSTORCHBURNED(C_ITEM) {
    name = "Burnt-out torch";
    mainflag = ITEM_KAT_NONE;
    flags = ITEM_MULTI;
    material = MAT_WOOD;
    value = 0;
    visual = "TORCH.3DS";
    description = name;
};
