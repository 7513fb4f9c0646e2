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
FUNC INT SUB(VAR INT A, VAR INT B) { RETURN A - B; };

FUNC INT FACT(VAR INT N)
{
    IF N <= 1 { RETURN 1; };
    RETURN N * FACT(N - 1);
};

FUNC INT SIGN(VAR INT X)
{
    IF X < 0 { RETURN -1; } ELSE IF X == 0 { RETURN 0; } ELSE { RETURN 1; };
    RETURN 99;
};
VAR STRING LASTNAME;

func int Use(var int x)
{
    lastName = "used";
    return Sub(x, Limit) * Sign(x);
};
INSTANCE I_ONE (P_THING)
{
    HP = HP + 5;
    TAB[2] = LIMIT;
};

INSTANCE I_TWO (C_THING) { NAME = "Two"; };
