\name{draw_fingerprint}
\alias{draw_fingerprint}
\title{Fingerprint of a set of draws}
\description{
Six numbers that stand for a vector of draws: its length, the number of
missing values, and the sums \eqn{\sum x_k}, \eqn{\sum k x_k},
\eqn{\sum |x_k|} and \eqn{\sum |k x_k|} over the non-missing values (k is the
1-based position). The sums run in four interleaved lanes combined in a fixed
grouping, so equal inputs give bit-identical fingerprints.
}
\usage{
draw_fingerprint(values)
}
\arguments{
\item{values}{a logical, integer or double vector.}
}
\value{A double vector of length 6.}
\examples{
draw_fingerprint(c(1, 2, 3))   # 3 0 6 14 6 14
}
