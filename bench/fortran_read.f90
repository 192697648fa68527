! The mesh read of the reader benchmark with list-directed reads: the counts,
! one read of 4*NT integers, one read of 2*N reals. Prints the seconds the
! reads took and checksums of the values (integer sum, real sum in order).
program fortran_read
  implicit none
  integer :: nzone, n1, n, nt, i, k
  integer, allocatable :: iel(:, :)
  real(8), allocatable :: xy(:)
  integer(8) :: c0, c1, rate, isum
  real(8) :: rsum
  character(len=4096) :: name

  call get_command_argument(1, name)
  call system_clock(c0, rate)
  open(8, file=trim(name), status='old', action='read')
  read(8, *) nzone, n1
  read(8, *) n, nt
  allocate(iel(4, nt), xy(2 * n))
  read(8, *) ((iel(k, i), k = 1, 4), i = 1, nt)
  read(8, *) (xy(i), i = 1, 2 * n)
  close(8)
  call system_clock(c1)

  isum = 0
  do i = 1, nt
    do k = 1, 4
      isum = isum + int(iel(k, i), 8)
    end do
  end do
  rsum = 0.0d0
  do i = 1, 2 * n
    rsum = rsum + xy(i)
  end do
  write(*, '(ES24.16, 1X, I0, 1X, Z16.16)') dble(c1 - c0) / dble(rate), isum, rsum
end program fortran_read
