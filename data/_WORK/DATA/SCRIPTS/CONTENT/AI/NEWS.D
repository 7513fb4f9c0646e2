// News: what a character witnessed reaches the victim's guild a minute
// later; whoever hears it keeps it as hearsay (gossip, passed on no further).
// NEWS_HEARD counts the news passed on.

CONST INT NEWS_SPREAD_SAME_GUILD_VICTIM = 4;
VAR INT NEWS_HEARD;

FUNC INT C_CANNEWSBESPREAD() {
    return NEWS_SPREAD_SAME_GUILD_VICTIM;
};

FUNC VOID B_SPREADANDMEMORIZE(VAR INT newsId, VAR INT source) {
    NEWS_HEARD = NEWS_HEARD + 1;
    Npc_MemoryEntry(self, 1, other, newsId, victim);
};
