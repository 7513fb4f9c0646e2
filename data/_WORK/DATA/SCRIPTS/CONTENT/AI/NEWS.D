// News: what a character witnessed reaches the victim's guild a minute
// later; whoever hears it keeps it as hearsay (gossip, passed on no further).

CONST INT NEWS_SPREAD_SAME_GUILD_VICTIM = 4;

FUNC INT C_CANNEWSBESPREAD() {
    return NEWS_SPREAD_SAME_GUILD_VICTIM;
};

FUNC VOID B_SPREADANDMEMORIZE(VAR INT news, VAR INT source) {
    Npc_MemoryEntry(self, 1, other, news, victim);
};
