// The voices: the output unit each voice plays for the lines every
// character can say. The units are named VOICE<number>_<line> in the
// output-unit library.

CONST INT SVM_MODULES = 3;

PROTOTYPE SVM_PROTOTYPE(C_SVM) {
    Greetings = "";
    Goodbye = "";
    WhatDoYouWant = "";
    DieEnemy = "";
    YouDefeatedMe = "";
    ThiefCaught = "";
    NotNow = "";
    Aargh = "";
};

// Voice 0: the hero.
INSTANCE SVM_0(SVM_PROTOTYPE) {
    Aargh = "SVM_0_AARGH";
};

// Voice 1: villagers.
INSTANCE SVM_1(SVM_PROTOTYPE) {
    Greetings = "SVM_1_GREETINGS";
    Goodbye = "SVM_1_GOODBYE";
    WhatDoYouWant = "SVM_1_WHATDOYOUWANT";
    NotNow = "SVM_1_NOTNOW";
    Aargh = "SVM_1_AARGH";
};

// Voice 2: guards.
INSTANCE SVM_2(SVM_PROTOTYPE) {
    Greetings = "SVM_2_GREETINGS";
    DieEnemy = "SVM_2_DIEENEMY";
    YouDefeatedMe = "SVM_2_YOUDEFEATEDME";
    ThiefCaught = "SVM_2_THIEFCAUGHT";
    Aargh = "SVM_2_AARGH";
};
