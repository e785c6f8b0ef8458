	cwvf 5242816
	ld R2, 0
	addi R1, R0, 1165
	st R1, 105
	addi R1, R2, 0
	ld R3, 1
	addi R2, R0, 1165
	st R2, 105
	addi R2, R3, 0
	addi R3, R0, 20
	st R3, 26
	addi R3, R1, 0
	brz R3, case4
	addi R3, R1, -2
	brz R3, case5
	addi R3, R1, -3
	brz R3, case6
	addi R3, R1, -4
	brz R3, case7
	nop
	jmp default8
case4:
	addiu R1, R0, 131072
	wtrig R1, R1
	addi R1, R0, 100
	st R1, 32
	jmp end3
case5:
	addiu R1, R0, 131072
	wtrig R1, R1
	jmp end3
case6:
	addiu R1, R0, 131072
	wtrig R1, R1
	addi R1, R2, 3
	st R1, 32
	addi R2, R2, 1
	jmp end3
case7:
	addiu R1, R0, 131072
	wtrig R1, R1
	addi R1, R0, 8
	st R1, 26
	addi R1, R2, -1
	brz R1, case1
	addi R1, R2, 2112
	addiu R1, R1, 1048429
	brz R1, case2
	nop
	jmp end0
case1:
	addiu R1, R0, 131072
	wtrig R1, R1
	addi R1, R0, 1
	st R1, 2
	addi R1, R0, 11
	st R1, 16
	addi R1, R0, 2
	st R1, 17
	trap
	jmp end0
case2:
	addiu R1, R0, 131072
	wtrig R1, R1
	addi R1, R0, 2
	st R1, 2
	addi R1, R0, 11
	st R1, 16
	addi R1, R0, 2
	st R1, 17
	trap
	jmp end0
end0:
	jmp end3
default8:
	addiu R1, R0, 131072
	wtrig R1, R1
	addi R1, R0, 199
	st R1, 32
	jmp end3
end3:
	addi R1, R0, 0
for9:
	addi R3, R1, -3
	addi R4, R0, 0
	brgz R3, false10
	addi R4, R0, 1
false10:
	brz R4, end12
	addi R3, R0, 8
	st R3, 26
	addi R3, R1, -1
	brz R3, case14
	addi R3, R1, -3
	brz R3, case15
	nop
	jmp end13
case14:
	addiu R3, R0, 131072
	wtrig R3, R3
	addi R3, R0, 10
	st R3, 105
	jmp end13
case15:
	addiu R3, R0, 131072
	wtrig R3, R3
	st R1, 32
	jmp end13
end13:
	addi R1, R1, 1
	jmp for9
end12:
	st R2, 32
	wwvf
	nop
	end
