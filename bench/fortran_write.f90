! Reference timing for the writer benchmark: reads N doubles from a raw
! binary file and writes them in one formatted write as 5(1P,E15.6).
! Usage: fortran_write VALUES.bin N OUT.txt ; prints the seconds of the
! write (open to close) on standard output.
program fortran_write
  implicit none
  character(len=4096) :: input, output, count_text
  integer :: n, i
  integer(kind=8) :: t0, t1, rate
  double precision, allocatable :: x(:)
  call get_command_argument(1, input)
  call get_command_argument(2, count_text)
  call get_command_argument(3, output)
  read (count_text, *) n
  allocate (x(n))
  open (unit=11, file=trim(input), access='stream', form='unformatted', status='old')
  read (11) x
  close (11)
  call system_clock(t0, rate)
  open (unit=12, file=trim(output), status='replace', form='formatted')
  write (12, '(5(1P,E15.6))') (x(i), i = 1, n)
  close (12)
  call system_clock(t1)
  write (*, '(F12.6)') dble(t1 - t0) / dble(rate)
end program fortran_write
