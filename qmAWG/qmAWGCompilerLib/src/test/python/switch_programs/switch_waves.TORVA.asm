	cwvf 5242816
	addi R3, R0, 2432
	addiu R3, R3, 524288
	prf R3, R0, 1280
	addi R4, R0, 768
	addiu R4, R4, 524288
	prf R4, R0, 1024
	addi R5, R0, 1792
	addiu R5, R5, 524288
	prf R5, R0, 640
	addi R6, R0, 256
	addiu R6, R6, 524288
	prf R6, R0, 512
	ld R2, 0
	addi R1, R0, 1165
	st R1, 105
	addi R1, R2, 0
	addi R2, R0, 16
	st R2, 26
	addi R2, R1, 0
	brz R2, case1
	addi R2, R1, -1
	brz R2, case2
	addi R2, R1, -2
	brz R2, case3
	nop
	jmp default4
case1:
	addiu R1, R0, 131072
	wtrig R1, R1
	cwvf 5242753
	wvfe R6, 512
	jmp end0
case2:
	addiu R1, R0, 131072
	wtrig R1, R1
	cwvf 5242753
	wvfe R4, 1024
	wwvf
	wvfe R5, 640
	jmp end0
case3:
	addiu R1, R0, 131072
	wtrig R1, R1
	addi R1, R0, 2
	st R1, 32
	jmp end0
default4:
	addiu R1, R0, 131072
	wtrig R1, R1
	cwvf 5226371
	wvfe R3, 1280
	jmp end0
end0:
	ld R1, 1
	addi R2, R0, 1165
	st R2, 105
	addi R2, R0, 8
	st R2, 26
	addi R2, R1, 0
	brz R2, case9
	addi R2, R1, -1
	brz R2, case10
	nop
	jmp end8
case9:
	addiu R1, R0, 131072
	wtrig R1, R1
	cwvf 5242753
	wvfe R4, 1024
	jmp end8
case10:
	addiu R1, R0, 131072
	wtrig R1, R1
	cwvf 5242753
	wvfe R6, 512
	wvfe R5, 640
	jmp end8
end8:
	jmp end0
