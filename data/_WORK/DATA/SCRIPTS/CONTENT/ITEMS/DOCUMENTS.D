// Documents. The map of the demo level is the one the map key opens: its
// name is ITWR_MAP_ followed by the level's name.

FUNC VOID UseItWr_Map_DemoLevel() {
    var int document;
    document = Doc_CreateMap();
    Doc_SetPages(document, 1);
    Doc_SetPage(document, 0, "MAP_DEMOLEVEL.TGA", 1);
    Doc_SetLevel(document, "DEMOLEVEL.VLK");
    Doc_Show(document);
};

INSTANCE ITWR_MAP_DEMOLEVEL(C_ITEM) {
    name = "Map of the valley";
    mainflag = ITEM_KAT_DOCS;
    flags = ITEM_MISSION;
    material = MAT_LEATHER;
    value = 15;
    visual = "CRATE.3DS";
    scemeName = "MAP";
    on_state[0] = UseItWr_Map_DemoLevel;
    description = name;
    text[5] = "Value:";
    count[5] = value;
};
