INSTANCE I_ONE (P_THING)
{
    HP = HP + 5;
    TAB[2] = LIMIT;
};

INSTANCE I_TWO (C_THING) { NAME = "Two"; };
