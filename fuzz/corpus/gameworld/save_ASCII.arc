Velkor Archive
ver 1
zCArchiverGeneric
ASCII
saveGame 1
date 16.12.2026 5:38:48
user root
END
objects 8        
END

[% oCWorld:zCWorld 64513 0]
	[VobTree % 0 0]
		childs0=int:4
		[% oCTriggerChangeLevel:zCTrigger:zCVob 5505 1]
			pack=int:1
			dataRaw=raw:0000000000000000000000000000000000000000000000000000000000000000000000000000803f0000000000000000000000000000803f0000000000000000000000000000803f110004000000000000803f
			sleepMode=int:0
			nextOnTimer=float:3.40282347e+38
			triggerTarget=string:
			flags=raw:07
			filterFlags=raw:3f
			respondToVobName=string:
			numCanBeActivated=int:-1
			retriggerWaitSec=float:0
			damageThreshold=float:0
			fireDelaySec=float:0
			nextTimeTriggerable=float:0
			[savedOtherVob % 0 0]
			[]
			countCanBeActivated=int:-1
			isEnabled=bool:1
			levelName=string:
			startVobName=string:
		[]
		childs1=int:0
		[% oCTriggerScript:zCTrigger:zCVob 5505 2]
			pack=int:1
			dataRaw=raw:0000000000000000000000000000000000000000000000000000000000000000000000000000803f0000000000000000000000000000803f0000000000000000000000000000803f110004000000000000803f
			sleepMode=int:0
			nextOnTimer=float:3.40282347e+38
			triggerTarget=string:
			flags=raw:07
			filterFlags=raw:3f
			respondToVobName=string:
			numCanBeActivated=int:-1
			retriggerWaitSec=float:0
			damageThreshold=float:0
			fireDelaySec=float:0
			nextTimeTriggerable=float:0
			[savedOtherVob % 0 0]
			[]
			countCanBeActivated=int:-1
			isEnabled=bool:1
			scriptFunc=string:
		[]
		childs2=int:0
		[% oCItem:zCVob 52224 3]
			pack=int:1
			dataRaw=raw:0000000000000000000000000000000000000000000000000000000000000000000000000000803f0000000000000000000000000000803f0000000000000000000000000000803f010204000000000000803f
			vobName=string:ITMW_SWORD
			sleepMode=int:0
			nextOnTimer=float:3.40282347e+38
		[]
		childs3=int:0
		[% oCNpc:zCVob 10817 4]
			pack=int:1
			dataRaw=raw:0000000000000000000000000000000000000000000000000000000000000000000000000000803f0000000000000000000000000000803f0000000000000000000000000000803f190204000000000000803f
			vobName=string:INSIDE
			sleepMode=int:0
			nextOnTimer=float:3.40282347e+38
			npcInstance=string:INSIDE
		[]
		childs4=int:0
	[]
	[SkyCtrl % 0 0]
		[% zCSkyControler_Indoor 0 5]
		[]
	[]
	[WayNet % 0 0]
		[waynet zCWayNet 0 6]
			waynetVersion=int:1
			numWaypoints=int:0
			numWays=int:0
		[]
	[]
	[EndMarker % 0 0]
	[]
	npcCount=int:1
	[npc0 oCNpc:zCVob 10817 7]
		pack=int:1
		dataRaw=raw:0000000000000000000000000000000000000000000000000000000000000000000000000000803f0000000000000000000000000000803f0000000000000000000000000000803f190204000000000000803f
		vobName=string:OUTSIDE
		sleepMode=int:0
		nextOnTimer=float:3.40282347e+38
		npcInstance=string:OUTSIDE
	[]
	NoOfEntries=int:1
	[npc § 0 7]
	[]
	spawnPos=vec3:100 0 200
	timer=float:2500
	spawningEnabled=bool:1
	spawnFlags=int:0
[]
