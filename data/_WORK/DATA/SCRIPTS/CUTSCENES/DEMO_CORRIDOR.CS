Velkor Archive
ver 1
zCArchiverGeneric
ASCII
saveGame 0
END
objects 12       
END

[% zCCutscene:zCCSBlock 5440 0]
	blockName=string:
	numOfBlocks=int:2
	subBlock0=float:0
	[% zCCSSyncBlock:zCCSBlock 0 1]
		blockName=string:
		numOfBlocks=int:2
		subBlock0=float:0
		[% zCCSAtomicBlock 0 2]
			[% zCCSCamera_EventMsg:zCEventMessage 39425 3]
				subType=enum:1
				time=float:8
			[]
		[]
		subBlock1=float:0
		[% zCCSAtomicBlock 0 4]
			[% oCMsgMovement:oCNpcMessage:zCEventMessage 64513 5]
				subType=enum:3
				targetName=string:WP_CORRIDOR
			[]
		[]
		numOfAss=int:2
		roleAss0=int:1
		roleAss1=int:0
	[]
	subBlock1=float:0
	[% zCCSSyncBlock:zCCSBlock 0 6]
		blockName=string:
		numOfBlocks=int:1
		subBlock0=float:0
		[% zCCSAtomicBlock 0 7]
			[% oCMsgConversation:oCNpcMessage:zCEventMessage 64513 8]
				subType=enum:0
				text=string:A stranger! Not many come up the valley these days.
				name=string:DIA_BRAM_HELLO_01_00.WAV
			[]
		[]
		numOfAss=int:1
		roleAss0=int:0
	[]
	[% oCCSProps:zCCSProps 38145 9]
		globalCutscene=bool:1
		csLoop=bool:0
		hasToBeTriggerd=bool:1
		distance=float:-1
		range=float:2000
		numLockedBlocks=int:0
		runBehaviour=enum:1
		runBehaviourValue=int:1
		StageName=string:
		scriptFuncOnStop=string:
	[]
	numOfRoles=int:2
	[% zCCSRole 17408 10]
		mustBeAlive=bool:0
		roleName=string:_MAINROLE
		roleType=enum:0
		[integratedVob % 0 0]
		[]
	[]
	[% zCCSRole 17408 11]
		mustBeAlive=bool:0
		roleName=string:CAM_CORRIDOR
		roleType=enum:1
		[integratedVob % 0 0]
		[]
	[]
	numOfRoleVobs=int:2
	[% % 0 0]
	[]
	[% % 0 0]
	[]
	[mainRoleVob % 0 0]
	[]
[]
