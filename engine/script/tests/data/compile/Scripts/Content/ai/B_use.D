VAR STRING LASTNAME;

func int Use(var int x)
{
    lastName = "used";
    return Sub(x, Limit) * Sign(x);
};
