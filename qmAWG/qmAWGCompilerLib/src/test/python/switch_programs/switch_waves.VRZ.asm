	st R0, 68
	st R0, 69
	cwvf 5242816
	addi R1, R0, 2432
	addiu R1, R1, 851968
	addi R3, R0, 0
	prf R1, R3, 1280
	wprf
	addi R1, R0, 768
	addiu R1, R1, 851968
	addi R4, R0, 1280
	prf R1, R4, 1024
	wprf
	addi R1, R0, 1792
	addiu R1, R1, 851968
	addi R5, R0, 2304
	prf R1, R5, 640
	wprf
	addi R1, R0, 256
	addiu R1, R1, 851968
	addi R6, R0, 2944
	prf R1, R6, 512
	wprf
	ld R1, 0
	addi R2, R0, 16
	st R2, 26
	addi R2, R1, 0
	brz R2, case1
	addi R2, R1, -1
	brz R2, case2
	addi R2, R1, -2
	brz R2, case3
	nop
	brz R0, default4
case1:
	addiu R1, R0, 131072
	wtrig R1, R1
	cwvf 5242753
	wvf R6, R0, 512
	brz R0, end0
case2:
	addiu R1, R0, 131072
	wtrig R1, R1
	cwvf 5242753
	wvf R4, R0, 1024
	wwvf
	wvf R5, R0, 640
	brz R0, end0
case3:
	addiu R1, R0, 131072
	wtrig R1, R1
	addi R1, R0, 2
	st R1, 32
	brz R0, end0
default4:
	addiu R1, R0, 131072
	wtrig R1, R1
	cwvf 5226371
	wvf R3, R0, 1280
	brz R0, end0
end0:
	ld R1, 1
	addi R2, R0, 8
	st R2, 26
	addi R2, R1, 0
	brz R2, case9
	addi R2, R1, -1
	brz R2, case10
	nop
	brz R0, end8
case9:
	addiu R1, R0, 131072
	wtrig R1, R1
	cwvf 5242753
	wvf R4, R0, 1024
	brz R0, end8
case10:
	addiu R1, R0, 131072
	wtrig R1, R1
	cwvf 5242753
	wvf R6, R0, 512
	wvf R5, R0, 640
	brz R0, end8
end8:
	brz R0, end0
