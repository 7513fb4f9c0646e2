Velkor Archive
ver 1
zCArchiverGeneric
ASCII
saveGame 0
END
objects 1        
END

[root zCArcTestNode 0 0]
	name=string:crlf
	value=int:12abc
	numChildren=int:
	[link % 0 0]
	[]
[]
