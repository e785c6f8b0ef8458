	st R0, 68
	st R0, 69
	cwvf 5242816
	addi R1, R0, 0
	st R1, 32
	addi R1, R0, 10
	st R1, 32
	addi R1, R0, 11
	st R1, 32
	addi R1, R0, 12
	st R1, 32
	ld R1, 32
	addi R2, R0, 8
	st R2, 26
	addi R2, R1, 0
	brz R2, case4
	nop
	brz R0, default5
case4:
	addiu R1, R0, 131072
	wtrig R1, R1
	addi R1, R0, 10
	st R1, 32
	brz R0, end3
default5:
	addiu R1, R0, 131072
	wtrig R1, R1
	addi R1, R0, 0
	st R1, 32
	brz R0, end3
end3:
	wwvf
	nop
	end
