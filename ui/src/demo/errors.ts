/** The fake service's failure: the same shape the interface's error rules read from the service. */
export class FakeServiceError extends Error {
  readonly data: { detail: string };
  readonly offline = false;
  constructor(readonly status: number, message: string) {
    super(message);
    this.name = 'FakeServiceError';
    this.data = { detail: message };
  }
  get detail(): string {
    return this.message;
  }
}

export const fail = (status: number, message: string): never => {
  throw new FakeServiceError(status, message);
};
