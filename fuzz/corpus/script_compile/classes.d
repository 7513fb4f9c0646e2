// Classes and prototypes shared by every script file
CLASS C_THING
{
    VAR INT HP;
    VAR STRING NAME;
    VAR INT TAB[3];
};

PROTOTYPE P_THING (C_THING)
{
    HP = 10;
    NAME = "Base";
};

CONST INT LIMITS[3] = {1, 2, 1 + 2};
CONST INT LIMIT = LIMITS * 2 + 1;
